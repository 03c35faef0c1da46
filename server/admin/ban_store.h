// The ban store: rows of `user_bans` and `ip_bans`. Main thread only; holds
// nothing but the database it is given.
//
// Times are ms since the epoch; an `expires_at` of 0 means the ban is for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/core/server_fwd.h"

namespace orvane::server::admin {

struct Ban {
    std::string reason;  // as given; may be empty
    int64_t expires_at = 0;
};

// The ban on the address (dotted-decimal text, compared as text), if one is
// still running at `now`. A ban that ran out is deleted on the way and reads
// as none; a statement that cannot be prepared reads as none too.
std::optional<Ban> live_ip_ban(Database& db, const std::string& address, int64_t now);
// The same for the user's ban.
std::optional<Ban> live_user_ban(Database& db, uint32_t user_id, int64_t now);

// Whether a ban on the user runs at `now` (for good, or ending after it),
// read without deleting anything; a row with no end time reads as none, and
// so does a statement that cannot be prepared.
bool has_running_user_ban(Database& db, uint32_t user_id, int64_t now);

// The sweep: deletes every ban whose end time is set and before `now`, one
// row at a time. The users (addresses) whose row the delete removed, in the
// order the rows were found.
std::vector<uint32_t> remove_expired_user_bans(Database& db, int64_t now);
std::vector<std::string> remove_expired_ip_bans(Database& db, int64_t now);

}  // namespace orvane::server::admin
