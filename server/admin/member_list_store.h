// The administrators' member list: one page of the accounts whose names
// match a search text, in the state a moderator needs (disabled, waiting for
// approval, banned, online), with the number of matches over every page.
//
// Reads the accounts from the account store and the bans in force from the
// ban store; it changes nothing. Main thread only. Every request walks every account whose name
// matches, whatever the page, since the state filter and the total are worked
// out while walking; only members that land on the page are read whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/member_admin_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::admin {

// The state filter of a request; any other value lists everybody.
enum class AdminMemberFilter : uint8_t { All = 0, Online = 1, Offline = 2, Banned = 3, Pending = 4, Disabled = 5 };

inline constexpr size_t MEMBER_FILTER_MAX_BYTES = 64;  // the rest of a longer text is ignored
inline constexpr uint32_t MEMBER_PAGE_MAX = 100;

// The LIKE pattern that finds `filter` anywhere in a name: its first 64 bytes
// (a cut may split a character) with '%', '_' and '\' escaped by '\'.
std::string member_name_pattern(std::string_view filter);

struct MemberQuery {
    std::string filter;
    uint8_t mode = 0;
    uint32_t offset = 0;
    uint32_t limit = 1;  // taken as 1 to MEMBER_PAGE_MAX
    int64_t now = 0;     // ms: a ban ending later is in force
};

// Whether the member has a logged-in session (an Invisible member still
// shows as offline).
using IsLoggedIn = std::function<bool(uint32_t user_id)>;

// The page, by name without regard to ASCII case; nothing when the statement
// cannot be prepared.
std::optional<AdminMemberListResponse> member_page(Database& db, const MemberQuery& query,
                                                   const IsLoggedIn& logged_in);

}  // namespace orvane::server::admin
