// The account store's reads over many rows at once, for lists that show
// accounts: the administrators' member list, the friend list and the
// profiles of a member list. Main thread only; NULL reads as 0 or empty.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>

#include "server/core/server_fwd.h"

namespace orvane::server::accounts {

struct ListedAccount {
    uint32_t id = 0;
    bool disabled = false;
    bool pending = false;
    int64_t presence = 0;
    std::string username;
    int64_t created_at = 0;    // ms
    int64_t last_seen_at = 0;  // seconds
};
// Calls `visit` for every account whose name matches the LIKE `pattern`
// ('\' escapes), by name without regard to ASCII case. False when the
// statement cannot be prepared.
bool walk_accounts_like(Database& db, const std::string& pattern, const std::function<void(const ListedAccount&)>& visit);

// Seconds each listed account was last seen; unknown ids are left out.
std::unordered_map<uint32_t, uint64_t> last_seen_of(Database& db, std::span<const uint64_t> ids);

struct ShownPresence {
    uint8_t presence = 0;
    std::string status_text;
};
// Presence and status text of each listed account; unknown ids are left out.
std::unordered_map<uint32_t, ShownPresence> presence_of(Database& db, std::span<const uint64_t> ids);

}  // namespace orvane::server::accounts
