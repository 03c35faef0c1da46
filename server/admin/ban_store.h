// The ban store: rows of `user_bans` and `ip_bans`. Main thread only; holds
// nothing but the database it is given.
//
// Times are ms since the epoch; an `expires_at` of 0 means the ban is for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/moderation_records.h"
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

// A new ban, replacing the row of the same user (address) whole. False when
// the row was not stored: a statement that cannot be prepared, or a user id
// with no account (found before the write, so nothing is logged for it).
struct NewBan {
    uint32_t banned_by = 0;
    std::string reason;
    int64_t banned_at = 0;
    int64_t expires_at = 0;
};
bool store_user_ban(Database& db, uint32_t user_id, const NewBan& ban);
bool store_ip_ban(Database& db, const std::string& address, const NewBan& ban);

// Who made the user's ban. `failed` when it could not be read; `by` empty
// when the user has no ban row.
struct BanAuthor {
    bool failed = false;
    std::optional<uint32_t> by;
};
BanAuthor ban_author(Database& db, uint32_t user_id);

// Lifting a ban. True when the statement ran, also when there was no row.
bool remove_user_ban(Database& db, uint32_t user_id);
bool remove_ip_ban(Database& db, const std::string& address);

// Every user ban with the banned and the banning account's names; rows whose
// accounts are gone are left out, bans that ran out but were not swept yet
// are in. Empty when the statement cannot be prepared.
std::vector<BanListEntry> user_ban_list(Database& db);
// Every address ban, newest first; a ban that ran out at `now` is deleted on
// the way and left out. A banner whose account is gone reads "Unknown".
std::vector<IpBanListEntry> ip_ban_list(Database& db, int64_t now);

// The sweep: deletes every ban whose end time is set and not after `now`,
// one row at a time. `removed` holds the users (addresses) whose row the
// delete removed, in the order the rows were found; `complete` is false when
// a statement could not be prepared, which ends the sweep there.
template <class Key>
struct Swept {
    std::vector<Key> removed;
    bool complete = true;
};
Swept<uint32_t> remove_expired_user_bans(Database& db, int64_t now);
Swept<std::string> remove_expired_ip_bans(Database& db, int64_t now);

}  // namespace orvane::server::admin
