/*
 * Keeps friendships as directed rows. A request is one row from requester to target at status 0;
 * acceptance sets it to 1 and adds the mirror row, so accepted friends hold one row per direction.
 * Each action returns a FriendActionResult carrying the other user's id on success or an error
 * text, which the handlers forward. Public keys are kept one per user. get_friend_list joins them
 * with last-seen times into one list of friends, outgoing requests and incoming requests.
 */
#include "server/social/friend_manager.h"

#include "common/clock.h"
#include "server/auth/account_store.h"
#include "server/auth/account_store_lists.h"
#include "server/db/database.h"

namespace orvane::server {

namespace {

// `friendships.status` of an accepted row; a pending row holds 0. The SQL
// texts below spell the same values.
constexpr int64_t ROW_ACCEPTED = 1;

// Shared error text for any statement that cannot be prepared, executed or committed.
const char* const DATABASE_ERROR = "Database error";

// A failure always carries friend id 0.
FriendActionResult failure(const char* error) { return {false, 0, error}; }
FriendActionResult success(uint32_t friend_id) { return {true, friend_id, {}}; }

}  // namespace

uint32_t FriendManager::resolve_username(const std::string& username) {
    return accounts::id_by_name(db_, username);
}

// Looks only at the row from a to b. Accepted friendships hold both directions, so either order
// gives the same answer.
bool FriendManager::are_friends(uint32_t a, uint32_t b) {
    auto stmt = db_.prepare("SELECT 1 FROM friendships WHERE user_id = ?1 AND friend_id = ?2 AND status = 1");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, a);
    stmt.bind_int64(2, b);
    return stmt.step();
}

// INSERT OR REPLACE keeps one key per user: a new upload replaces the old key and its uploaded_at.
bool FriendManager::store_public_key(uint32_t user_id, const std::vector<uint8_t>& key) {
    auto stmt =
        db_.prepare("INSERT OR REPLACE INTO public_keys (user_id, public_key, uploaded_at) VALUES (?1, ?2, ?3)");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, user_id);
    stmt.bind_blob(2, key);
    stmt.bind_int64(3, now_ms());
    return stmt.execute();
}

std::vector<uint8_t> FriendManager::get_public_key(uint32_t user_id) {
    auto stmt = db_.prepare("SELECT public_key FROM public_keys WHERE user_id = ?1");
    if (!stmt.valid()) return {};
    stmt.bind_int64(1, user_id);
    return stmt.step() ? stmt.col_blob(0) : std::vector<uint8_t>{};
}

FriendActionResult FriendManager::send_request(uint32_t sender_id, const std::string& username,
                                               const std::string& note) {
    const uint32_t target = resolve_username(username);
    if (target == 0) return failure("User not found");
    if (target == sender_id) return failure("Cannot add yourself as a friend");

    // Looks for a row in either direction; only the first row found is used.
    auto existing = db_.prepare(
        "SELECT user_id, friend_id, status FROM friendships "
        "WHERE (user_id = ?1 AND friend_id = ?2) OR (user_id = ?2 AND friend_id = ?1)");
    if (!existing.valid()) return failure(DATABASE_ERROR);
    existing.bind_int64(1, sender_id);
    existing.bind_int64(2, target);
    if (existing.step()) {
        const auto requester = existing.col_u32(0);
        const int64_t status = existing.col_int64(2);
        // The read is reset before any other statement runs, including the writes inside
        // accept_request.
        existing.reset();
        if (status == ROW_ACCEPTED) return failure("Already friends");
        // A pending row from the target means both users want the friendship, so sending back
        // accepts it. Example: B asked A, then A sends to B; row (B, A, 0) is found and
        // accept_request(A, B) runs.
        if (requester == target) return accept_request(sender_id, target);
        return failure("Friend request already pending");
    }
    existing.reset();

    auto insert = db_.prepare(
        "INSERT INTO friendships (user_id, friend_id, status, created_at, note) VALUES (?1, ?2, 0, ?3, ?4)");
    if (!insert.valid()) return failure(DATABASE_ERROR);
    insert.bind_int64(1, sender_id);
    insert.bind_int64(2, target);
    insert.bind_int64(3, now_ms());
    insert.bind_text(4, note);
    // Any failure of the insert is reported with this text.
    return insert.execute() ? success(target) : failure("Friend request already exists");
}

// Only a pending row from requester to accepter counts, so a request the accepter sent cannot be
// accepted by the accepter.
FriendActionResult FriendManager::accept_request(uint32_t accepter_id, uint32_t requester_id) {
    {
        // The lookup lives in its own block so its statement is gone before the transaction
        // starts.
        auto pending = db_.prepare("SELECT id FROM friendships WHERE user_id = ?1 AND friend_id = ?2 AND status = 0");
        if (!pending.valid()) return failure(DATABASE_ERROR);
        pending.bind_int64(1, requester_id);
        pending.bind_int64(2, accepter_id);
        if (!pending.step()) return failure("No pending friend request from this user");
    }

    // Both rows turn accepted together: a requester's row at 1 without the
    // accepter's would list a friend on one side only.
    Transaction tx(db_);
    if (!tx.active()) return failure(DATABASE_ERROR);
    auto accept = db_.prepare("UPDATE friendships SET status = 1 WHERE user_id = ?1 AND friend_id = ?2");
    if (!accept.valid()) return failure(DATABASE_ERROR);
    accept.bind_int64(1, requester_id);
    accept.bind_int64(2, accepter_id);
    if (!accept.execute()) return failure(DATABASE_ERROR);

    // The mirror row carries no note. INSERT OR REPLACE overwrites any row the accepter already
    // had toward the requester.
    auto mirror = db_.prepare(
        "INSERT OR REPLACE INTO friendships (user_id, friend_id, status, created_at) VALUES (?1, ?2, 1, ?3)");
    if (!mirror.valid()) return failure(DATABASE_ERROR);
    mirror.bind_int64(1, accepter_id);
    mirror.bind_int64(2, requester_id);
    mirror.bind_int64(3, now_ms());
    if (!mirror.execute()) return failure(DATABASE_ERROR);
    return tx.commit() ? success(requester_id) : failure(DATABASE_ERROR);
}

// Matches either direction but only status 0. The caller can refuse an incoming request or
// withdraw an outgoing one, but cannot end a friendship here.
FriendActionResult FriendManager::decline_request(uint32_t caller_id, uint32_t other_id) {
    auto stmt = db_.prepare(
        "DELETE FROM friendships WHERE ((user_id = ?1 AND friend_id = ?2) OR (user_id = ?2 AND friend_id = ?1)) "
        "AND status = 0");
    if (!stmt.valid()) return failure(DATABASE_ERROR);
    stmt.bind_int64(1, other_id);
    stmt.bind_int64(2, caller_id);
    return stmt.execute() ? success(other_id) : failure("Failed to decline request");
}

// Deletes rows in both directions whatever their status, so a pending request is removed too.
FriendActionResult FriendManager::remove_friend(uint32_t caller_id, uint32_t other_id) {
    // Both directions go together, so neither side keeps a one-sided friend.
    Transaction tx(db_);
    if (!tx.active()) return failure(DATABASE_ERROR);
    auto stmt = db_.prepare("DELETE FROM friendships WHERE user_id = ?1 AND friend_id = ?2");
    if (!stmt.valid()) return failure(DATABASE_ERROR);
    // One prepared statement is bound twice and reset between runs.
    const uint32_t pairs[2][2] = {{caller_id, other_id}, {other_id, caller_id}};
    for (const auto& pair : pairs) {
        stmt.bind_int64(1, pair[0]);
        stmt.bind_int64(2, pair[1]);
        if (!stmt.execute()) return failure(DATABASE_ERROR);
        stmt.reset();
    }
    return tx.commit() ? success(other_id) : failure(DATABASE_ERROR);
}

// Rows the user owns come first, as friends or outgoing requests, followed by incoming requests;
// only the owned rows get last-seen times. If the incoming query cannot be prepared, the list
// holds the owned rows alone.
std::vector<FriendInfo> FriendManager::get_friend_list(uint32_t user_id) {
    std::vector<FriendInfo> out;
    auto own = db_.prepare(
        "SELECT f.friend_id, f.status, u.username, pk.public_key, f.created_at "
        "FROM friendships f JOIN users u ON u.id = f.friend_id "
        "LEFT JOIN public_keys pk ON pk.user_id = f.friend_id WHERE f.user_id = ?1");
    if (!own.valid()) return out;
    own.bind_int64(1, user_id);
    while (own.step()) {
        FriendInfo f;
        f.user_id = own.col_u32(0);
        // Status 1 maps to Friends; any other value on an owned row is an outgoing request.
        f.status = static_cast<uint8_t>(own.col_int64(1) == ROW_ACCEPTED ? FriendStatus::Friends
                                                                         : FriendStatus::Outgoing);
        f.username = own.col_text(2);
        f.public_key = own.col_blob(3);
        f.created_at = own.col_int64(4);
        out.push_back(std::move(f));
    }
    std::vector<uint64_t> ids;
    ids.reserve(out.size());
    for (const FriendInfo& f : out) ids.push_back(f.user_id);
    // One batched lookup covers all owned rows. An id missing from the result leaves last_seen_at
    // as it was.
    const auto last_seen = accounts::last_seen_of(db_, ids);
    for (FriendInfo& f : out) {
        if (auto it = last_seen.find(f.user_id); it != last_seen.end()) f.last_seen_at = it->second;
    }

    auto incoming = db_.prepare(
        "SELECT f.user_id, u.username, pk.public_key, COALESCE(f.note, ''), f.created_at "
        "FROM friendships f JOIN users u ON u.id = f.user_id "
        "LEFT JOIN public_keys pk ON pk.user_id = f.user_id WHERE f.friend_id = ?1 AND f.status = 0");
    if (!incoming.valid()) return out;
    incoming.bind_int64(1, user_id);
    while (incoming.step()) {
        FriendInfo f;
        f.user_id = incoming.col_u32(0);
        f.status = static_cast<uint8_t>(FriendStatus::Incoming);
        f.username = incoming.col_text(1);
        f.public_key = incoming.col_blob(2);
        f.note = incoming.col_text(3);
        f.created_at = incoming.col_int64(4);
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace orvane::server
