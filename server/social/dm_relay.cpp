/*
 * Implements DmRelay as single SQL statements on the shared database. Each method prepares, binds
 * and steps its own statement, and one that cannot be prepared gives back the empty, 0, false or
 * -1 value the header names. create_conversation reuses an existing one-on-one and otherwise
 * writes the conversation and its participant rows in one transaction. visit_pending is the one
 * reader of pending copies: get_pending walks it from the start, and the login replay walks it
 * page by page with a cursor.
 */
#include "server/social/dm_relay.h"

#include <climits>
#include <cstddef>
#include <map>
#include <unordered_map>

#include "common/clock.h"
#include "server/auth/account_store.h"
#include "server/db/database.h"

namespace orvane::server {

namespace {

// A failure always carries id 0, and returning it before the commit leaves the transaction
// uncommitted.
DmRelay::CreateResult create_failed(const char* error) { return {false, 0, error}; }

}  // namespace

bool DmRelay::is_participant(uint64_t conversation_id, uint32_t user_id) {
    auto stmt = db_.prepare("SELECT 1 FROM dm_participants WHERE conversation_id = ?1 AND user_id = ?2");
    // A failed prepare reads as not a participant, so handlers gated on this check ignore the
    // request.
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, static_cast<int64_t>(conversation_id));
    stmt.bind_int64(2, user_id);
    return stmt.step();
}

std::vector<uint32_t> DmRelay::get_participants(uint64_t conversation_id) {
    std::vector<uint32_t> out;
    auto stmt = db_.prepare("SELECT user_id FROM dm_participants WHERE conversation_id = ?1 ORDER BY user_id");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, static_cast<int64_t>(conversation_id));
    while (stmt.step()) out.push_back(stmt.col_u32(0));
    return out;
}

uint64_t DmRelay::find_one_on_one(uint32_t a, uint32_t b) {
    auto stmt = db_.prepare(
        "SELECT pa.conversation_id FROM dm_participants pa "
        "JOIN dm_participants pb ON pb.conversation_id = pa.conversation_id "
        "JOIN dm_conversations c ON c.id = pa.conversation_id "
        "WHERE pa.user_id = ?1 AND pb.user_id = ?2 AND c.is_group = 0 LIMIT 1");
    // 0 stands both for no match and for a failed statement.
    if (!stmt.valid()) return 0;
    stmt.bind_int64(1, a);
    stmt.bind_int64(2, b);
    return stmt.step() ? stmt.col_u64(0) : 0;
}

DmRelay::CreateResult DmRelay::create_conversation(uint32_t creator_id, const std::vector<uint32_t>& member_ids,
                                                   const std::vector<std::vector<uint8_t>>& group_keys) {
    // Only a single named member looks for an existing conversation; an empty list falls through
    // and creates one that holds the creator alone.
    if (member_ids.size() == 1) {
        if (const uint64_t existing = find_one_on_one(creator_id, member_ids[0])) return {true, existing, {}};
    }
    const bool is_group = member_ids.size() > 1;
    const int64_t now = now_ms();

    // The conversation and its rows land together: a conversation without its
    // creator's row would be out of reach of the one who made it.
    Transaction tx(db_);
    if (!tx.active()) return create_failed("Database error");
    auto conversation =
        db_.prepare("INSERT INTO dm_conversations (is_group, created_at, creator_id) VALUES (?1, ?2, ?3)");
    if (!conversation.valid()) return create_failed("Database error");
    conversation.bind_int64(1, is_group ? 1 : 0);
    conversation.bind_int64(2, now);
    conversation.bind_int64(3, creator_id);
    if (!conversation.execute()) return create_failed("Failed to create conversation");
    const auto id = static_cast<uint64_t>(conversation.last_insert_id());

    // OR IGNORE: a member named twice keeps its first row.
    auto participant = db_.prepare(
        "INSERT OR IGNORE INTO dm_participants (conversation_id, user_id, encrypted_group_key, joined_at) "
        "VALUES (?1, ?2, ?3, ?4)");
    if (!participant.valid()) return create_failed("Database error");
    participant.bind_int64(1, static_cast<int64_t>(id));
    participant.bind_int64(2, creator_id);
    // The creator's row never carries a group key.
    participant.bind_null(3);
    participant.bind_int64(4, now);
    if (!participant.execute()) return create_failed("Failed to create conversation");
    for (std::size_t i = 0; i < member_ids.size(); ++i) {
        // Each pass resets the statement and rebinds every parameter. Example: a group of three
        // members with two keys stores keys for members 0 and 1 and NULL for member 2.
        participant.reset();
        participant.bind_int64(1, static_cast<int64_t>(id));
        participant.bind_int64(2, member_ids[i]);
        if (is_group && i < group_keys.size())
            participant.bind_blob(3, group_keys[i]);
        else
            participant.bind_null(3);
        participant.bind_int64(4, now);
        // A member the database refuses is left out; the log says why.
        (void)participant.execute();
    }
    participant.reset();
    // Only a failed commit is reported here; members refused in the loop do not fail the creation.
    if (!tx.commit()) return create_failed("Database error");
    return {true, id, {}};
}

uint64_t DmRelay::store_pending(uint64_t conversation_id, uint32_t sender_id, uint32_t recipient_id,
                                const std::vector<uint8_t>& ciphertext, int64_t timestamp) {
    auto stmt = db_.prepare(
        "INSERT INTO pending_dms (conversation_id, sender_id, recipient_id, encrypted_blob, timestamp) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!stmt.valid()) return 0;
    stmt.bind_int64(1, static_cast<int64_t>(conversation_id));
    stmt.bind_int64(2, sender_id);
    stmt.bind_int64(3, recipient_id);
    stmt.bind_blob(4, ciphertext);
    stmt.bind_int64(5, timestamp);
    // 0 means the copy was not stored; handle_dm_send still delivers it live with that id.
    if (!stmt.execute()) return 0;
    return static_cast<uint64_t>(stmt.last_insert_id());
}

void DmRelay::delete_pending(uint64_t pending_id, uint32_t recipient_id) {
    // The recipient condition means an id that belongs to someone else, or to no row, deletes
    // nothing and gives no sign.
    auto stmt = db_.prepare("DELETE FROM pending_dms WHERE id = ?1 AND recipient_id = ?2");
    if (!stmt.valid()) return;
    stmt.bind_int64(1, static_cast<int64_t>(pending_id));
    stmt.bind_int64(2, recipient_id);
    (void)stmt.execute();  // a failure is logged by the database layer
}

std::vector<DmConversationDescriptor> DmRelay::get_conversations(uint32_t user_id) {
    std::vector<DmConversationDescriptor> out;
    // Maps each conversation id to its index in out, so the second query can fill in participants
    // in place.
    std::unordered_map<uint64_t, std::size_t> position;
    {
        auto stmt = db_.prepare(
            "SELECT c.id, c.is_group, p.encrypted_group_key, COALESCE(c.creator_id, 0), c.is_pinned "
            "FROM dm_participants p JOIN dm_conversations c ON c.id = p.conversation_id "
            "WHERE p.user_id = ?1 ORDER BY c.created_at DESC, c.id DESC");
        if (!stmt.valid()) return out;
        stmt.bind_int64(1, user_id);
        while (stmt.step()) {
            DmConversationDescriptor c;
            c.conversation_id = stmt.col_u64(0);
            c.is_group = stmt.col_int64(1) != 0;
            // The key comes from the caller's own participant row, so each member sees the key
            // stored for them; the creator's is NULL.
            c.encrypted_group_key = stmt.col_blob(2);
            c.creator_id = stmt.col_u32(3);
            c.is_pinned = stmt.col_int64(4) != 0;
            position.emplace(c.conversation_id, out.size());
            out.push_back(std::move(c));
        }
    }
    if (out.empty()) return out;

    // Every participant of every one of them at once; a participant whose
    // user row is gone drops out with the join.
    auto stmt = db_.prepare(
        "SELECT p.conversation_id, p.user_id, u.username FROM dm_participants p JOIN users u ON u.id = p.user_id "
        "WHERE p.conversation_id IN (SELECT conversation_id FROM dm_participants WHERE user_id = ?1) "
        "ORDER BY p.conversation_id, p.user_id");
    // If this statement fails, the descriptors go out without participants.
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, user_id);
    while (stmt.step()) {
        const auto it = position.find(stmt.col_u64(0));
        // Rows for a conversation the first query did not return are skipped.
        if (it == position.end()) continue;
        DmConversationDescriptor& c = out[it->second];
        c.participant_ids.push_back(stmt.col_u32(1));
        c.participant_names.push_back(stmt.col_text(2));
    }
    return out;
}

std::vector<DmDeliver> DmRelay::get_pending(uint32_t user_id) {
    std::vector<DmDeliver> out;
    // last_id is INT64_MAX rather than UINT64_MAX because it is bound as int64, and UINT64_MAX
    // would become -1 and match no id.
    visit_pending(user_id, PendingCursor{INT64_MIN, 0, static_cast<uint64_t>(INT64_MAX)}, [&out](DmDeliver& d) {
        out.push_back(std::move(d));
        return true;
    });
    return out;
}

int64_t DmRelay::count_pending(uint32_t recipient_id) {
    auto stmt = db_.prepare("SELECT COUNT(*) FROM pending_dms WHERE recipient_id = ?1");
    // -1 compares below MAX_PENDING_PER_RECIPIENT, so a failed count lets the send go on.
    if (!stmt.valid()) return -1;
    stmt.bind_int64(1, recipient_id);
    return stmt.step() ? stmt.col_int64(0) : -1;
}

uint64_t DmRelay::last_pending_id(uint32_t recipient_id) {
    // COALESCE turns a recipient with no copies into 0, the same value a failure gives, so
    // send_dm_history_sync starts no replay in either case.
    auto stmt = db_.prepare("SELECT COALESCE(MAX(id), 0) FROM pending_dms WHERE recipient_id = ?1");
    if (!stmt.valid()) return 0;
    stmt.bind_int64(1, recipient_id);
    return stmt.step() ? stmt.col_u64(0) : 0;
}

void DmRelay::visit_pending(uint32_t recipient_id, const PendingCursor& cursor,
                            const std::function<bool(DmDeliver&)>& take) {
    // The row comparison takes copies strictly after the cursor in (timestamp, id) order. Example:
    // after (1000, 7), the copy (1000, 8) comes, while (1000, 5) and (999, 20) do not. The join
    // with users drops copies whose sender row is gone.
    auto stmt = db_.prepare(
        "SELECT p.id, p.conversation_id, p.sender_id, u.username, p.encrypted_blob, p.timestamp "
        "FROM pending_dms p JOIN users u ON u.id = p.sender_id "
        "WHERE p.recipient_id = ?1 AND (p.timestamp, p.id) > (?2, ?3) AND p.id <= ?4 "
        "ORDER BY p.timestamp, p.id");
    if (!stmt.valid()) return;
    stmt.bind_int64(1, recipient_id);
    stmt.bind_int64(2, cursor.after_time);
    stmt.bind_int64(3, static_cast<int64_t>(cursor.after_id));
    stmt.bind_int64(4, static_cast<int64_t>(cursor.last_id));
    while (stmt.step()) {
        DmDeliver d;
        d.message_id = stmt.col_u64(0);
        d.conversation_id = stmt.col_u64(1);
        d.sender_id = stmt.col_u32(2);
        d.sender_name = stmt.col_text(3);
        d.encrypted_blob = stmt.col_blob(4);
        d.timestamp = stmt.col_int64(5);
        // A false from take stops stepping, so no further row is read.
        if (!take(d)) return;
    }
}

std::string DmRelay::get_username(uint32_t user_id) {
    return accounts::username_of(db_, user_id);
}

std::vector<ReactionInfo> DmRelay::get_reactions(uint64_t dm_message_id) {
    std::vector<ReactionInfo> out;
    auto stmt = db_.prepare("SELECT emoji_id, user_id FROM dm_message_reactions WHERE dm_message_id = ?1 ORDER BY id");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, static_cast<int64_t>(dm_message_id));
    // A std::map keyed by emoji id gives one entry per emoji, in emoji-id order, while ORDER BY id
    // keeps the users within each entry in row order.
    std::map<std::string, ReactionInfo> by_emoji;
    while (stmt.step()) {
        ReactionInfo& r = by_emoji[stmt.col_text(0)];
        r.emoji_id = stmt.col_text(0);
        r.user_ids.push_back(stmt.col_u32(1));
        r.count = static_cast<uint16_t>(r.user_ids.size());
    }
    for (auto& [emoji, reaction] : by_emoji) out.push_back(std::move(reaction));
    return out;
}

std::vector<DmRelay::ReadReceipt> DmRelay::get_read_receipts(uint64_t conversation_id) {
    std::vector<ReadReceipt> out;
    // There is no ORDER BY, so receipts come in whatever order the database returns them.
    auto stmt = db_.prepare("SELECT user_id, last_read_msg FROM dm_read_receipts WHERE conversation_id = ?1");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, static_cast<int64_t>(conversation_id));
    while (stmt.step())
        out.push_back({stmt.col_u32(0), stmt.col_u64(1)});
    return out;
}

bool DmRelay::set_pinned(uint64_t conversation_id, bool pinned) {
    auto stmt = db_.prepare("UPDATE dm_conversations SET is_pinned = ? WHERE id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int(1, pinned ? 1 : 0);
    stmt.bind_int64(2, static_cast<int64_t>(conversation_id));
    (void)stmt.execute();
    return true;
}

}  // namespace orvane::server
