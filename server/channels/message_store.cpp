/*
 * Keeps channel messages in the database: inserting rows together with their full-text index
 * entry, editing, soft removal through deleted_at, pins, signatures, attachment links and
 * reactions, plus lookups that mostly skip removed rows. start_read_worker creates a ReadWorker
 * and installs a between-reads hook on the database that forwards to the worker's
 * pause_between_jobs; stop_read_worker removes that hook before the worker is destroyed. The edit
 * and removal paths call run_deferred first and give up if it fails. Reactions are soft too:
 * removing stamps removed_at, and adding revives a removed row before trying a fresh insert.
 */
#include "server/channels/message_store.h"

#include <optional>
#include <utility>

#include "common/reaction_emojis.h"
#include "server/channels/message_sql.h"
#include "server/channels/read_worker.h"
#include "server/db/database.h"
#include "server/db/pass_transaction.h"

namespace orvane::server {

// index_ gets the FTS table and a statement that copies the text of live rows at or above a bound
// id into messages_fts; store_message calls its inserted(id) after each new row.
MessageStore::MessageStore(Database& db)
    : db_(db),
      index_(db, "messages_fts", "INSERT INTO messages_fts(rowid, content) SELECT id, content FROM messages "
                 "WHERE id >= ? AND deleted_at IS NULL"),
      author_markers_(db) {}

// Stopping here clears the database's hook, which holds a raw pointer to the worker, before the
// worker is destroyed.
MessageStore::~MessageStore() { stop_read_worker(); }

void MessageStore::start_read_worker(const std::string& db_path, std::function<void()> wake) {
    // Starting again replaces any running worker, and stopping it first clears the hook that still
    // points at the old one.
    stop_read_worker();
    read_worker_ = std::make_unique<ReadWorker>(db_path, std::move(wake));
    // The readers hold the long snapshots: the log is emptied between their jobs.
    db_.set_between_reads([worker = read_worker_.get()](std::function<void()> call) {
        worker->pause_between_jobs(std::move(call));
    });
}

void MessageStore::stop_read_worker() {
    if (!read_worker_) return;
    db_.set_between_reads({});  // before the worker goes: no call reaches it after
    read_worker_.reset();
}

namespace {

using message_sql::as_i64;

// Binds (time, message, user, emoji): the order of both reaction updates.
void bind_reaction(Database::Statement& stmt, int64_t time_ms, uint64_t message_id, uint32_t user_id,
                   const std::string& emoji_id) {
    stmt.bind_int64(1, time_ms);
    stmt.bind_int64(2, as_i64(message_id));
    stmt.bind_int64(3, user_id);
    stmt.bind_text(4, emoji_id);
}

// Whether a row has the id, removed or not: what the reply foreign key asks.
bool has_row(Database& db, uint64_t message_id) {
    // The query has no deleted_at filter, so a soft-removed message still counts as present.
    auto stmt = db.prepare("SELECT 1 FROM messages WHERE id = ?");
    stmt.bind_int64(1, as_i64(message_id));
    return stmt.valid() && stmt.step();
}

}  // namespace

// Returns the new id, or 0 when the reply target has no row, the statement fails to prepare or
// execute, the index entry fails, or the commit fails.
uint64_t MessageStore::store_message(uint32_t channel_id, uint32_t user_id, const std::string& content,
                                     int64_t timestamp_ms, uint64_t reply_to_id, uint64_t forwarded_from_id,
                                     uint32_t forwarded_from_channel, const std::string& forwarded_from_username) {
    // Outside a pass the row and its index entry commit together.
    // Asked before the write: a member may name any id, and the foreign key's
    // refusal would be logged as a database failure.
    if (reply_to_id != 0 && !has_row(db_, reply_to_id)) return 0;
    // alone is engaged only outside a pass; an early return below leaves it uncommitted.
    std::optional<Transaction> alone;
    if (!db_.pass()) alone.emplace(db_);
    auto stmt = db_.prepare(
        "INSERT INTO messages (channel_id, user_id, content, timestamp, reply_to_id, forwarded_from_id, "
        "forwarded_from_channel, forwarded_from_username) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt.valid()) return 0;
    stmt.bind_int64(1, channel_id);
    stmt.bind_int64(2, user_id);
    stmt.bind_text(3, content);
    stmt.bind_int64(4, timestamp_ms);
    // Without a reply the column is NULL, so the foreign key is not checked against id 0; the
    // forwarding fields are bound as given, 0 included.
    if (reply_to_id == 0) stmt.bind_null(5);
    else stmt.bind_int64(5, as_i64(reply_to_id));
    stmt.bind_int64(6, as_i64(forwarded_from_id));
    stmt.bind_int64(7, forwarded_from_channel);
    stmt.bind_text(8, forwarded_from_username);
    if (!stmt.execute()) return 0;
    // Read straight after execute, before index_ runs any statement of its own.
    const auto id = static_cast<uint64_t>(stmt.last_insert_id());
    if (!index_.inserted(id)) return 0;
    if (alone && !alone->commit()) return 0;
    return id;
}

bool MessageStore::set_webhook_name(uint64_t message_id, const std::string& name) {
    auto stmt = db_.prepare("UPDATE messages SET webhook_name = ? WHERE id = ?");
    stmt.bind_text(1, name);
    stmt.bind_int64(2, as_i64(message_id));
    return stmt.execute();
}

void MessageStore::set_signature(uint64_t message_id, const MessageSignature& signature) {
    // An empty signature removes any stored one instead of writing a row.
    if (signature.signature.empty()) {
        auto stmt = db_.prepare("DELETE FROM message_signatures WHERE message_id = ?");
        stmt.bind_int64(1, as_i64(message_id));
        (void)stmt.execute();
        return;
    }
    // OR REPLACE lets a later signature for the same message overwrite a row that conflicts with
    // it on the table's keys.
    auto stmt = db_.prepare(
        "INSERT OR REPLACE INTO message_signatures (message_id, public_key, signature, signed_at, attachment_sha256) "
        "VALUES (?, ?, ?, ?, ?)");
    stmt.bind_int64(1, as_i64(message_id));
    stmt.bind_blob(2, signature.public_key);
    stmt.bind_blob(3, signature.signature);
    stmt.bind_int64(4, signature.signed_at);
    // No attachment digests are stored as NULL, which read_signature reads back as empty.
    if (signature.attachment_sha256.empty()) stmt.bind_null(5);
    else stmt.bind_blob(5, signature.attachment_sha256);
    (void)stmt.execute();
}

uint64_t MessageStore::get_max_message_id(uint32_t channel_id) {
    // COALESCE turns a channel with no live messages into 0; a failed step also gives 0.
    auto stmt = db_.prepare("SELECT COALESCE(MAX(id), 0) FROM messages WHERE channel_id = ? AND deleted_at IS NULL");
    stmt.bind_int64(1, channel_id);
    return stmt.step() ? stmt.col_u64(0) : 0;
}

uint32_t MessageStore::count_messages_since(uint32_t channel_id, uint64_t after_id) {
    // Counts live messages with ids above after_id; 0 also when the step fails.
    auto stmt =
        db_.prepare("SELECT COUNT(*) FROM messages WHERE channel_id = ? AND id > ? AND deleted_at IS NULL");
    stmt.bind_int64(1, channel_id);
    stmt.bind_int64(2, as_i64(after_id));
    return stmt.step() ? stmt.col_u32(0) : 0;
}

void MessageStore::add_attachment(uint64_t message_id, uint64_t media_id) {
    auto stmt = db_.prepare("INSERT INTO message_attachments (message_id, media_id) VALUES (?, ?)");
    stmt.bind_int64(1, as_i64(message_id));
    stmt.bind_int64(2, as_i64(media_id));
    (void)stmt.execute();
}

bool MessageStore::delete_message(uint64_t message_id, int64_t time_ms) {
    if (!db_.run_deferred()) return false;
    // The row stays for has_row and find_message_channel; the deleted_at IS NULL guard keeps the
    // first removal time.
    auto stmt = db_.prepare("UPDATE messages SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL");
    stmt.bind_int64(1, time_ms);
    stmt.bind_int64(2, as_i64(message_id));
    if (!stmt.execute()) return false;
    // The message's active reactions are stamped with the same time, and this update's outcome
    // does not change the result.
    auto reactions =
        db_.prepare("UPDATE message_reactions SET removed_at = ? WHERE message_id = ? AND removed_at IS NULL");
    reactions.bind_int64(1, time_ms);
    reactions.bind_int64(2, as_i64(message_id));
    (void)reactions.execute();
    return true;
}

bool MessageStore::edit_message(uint64_t message_id, const std::string& content, int64_t time_ms) {
    if (!db_.run_deferred()) return false;
    // edited_at is what read_message_head turns into the edited flag.
    auto stmt = db_.prepare("UPDATE messages SET content = ?, edited_at = ? WHERE id = ?");
    stmt.bind_text(1, content);
    stmt.bind_int64(2, time_ms);
    stmt.bind_int64(3, as_i64(message_id));
    return stmt.execute();
}

MessageStore::MessageInfo MessageStore::get_message_info(uint64_t message_id) {
    auto stmt = db_.prepare("SELECT user_id, channel_id, timestamp FROM messages WHERE id = ? AND deleted_at IS NULL");
    stmt.bind_int64(1, as_i64(message_id));
    // A default MessageInfo means no live row; the last field true marks a found one.
    if (!stmt.step()) return {};
    return {stmt.col_u32(0), stmt.col_u32(1), stmt.col_int64(2),
            true};
}

uint32_t MessageStore::find_message_channel(uint64_t message_id) {
    // Removed messages are included; 0 when no row has the id.
    auto stmt = db_.prepare("SELECT channel_id FROM messages WHERE id = ?");
    stmt.bind_int64(1, as_i64(message_id));
    return stmt.step() ? stmt.col_u32(0) : 0;
}

std::vector<uint32_t> MessageStore::channels_showing_media(uint64_t media_id) {
    // DISTINCT lists a channel once even when several of its messages link the same media.
    auto stmt = db_.prepare(
        "SELECT DISTINCT m.channel_id FROM message_attachments a JOIN messages m ON m.id = a.message_id "
        "WHERE a.media_id = ? AND m.deleted_at IS NULL");
    stmt.bind_int64(1, as_i64(media_id));
    std::vector<uint32_t> out;
    while (stmt.step()) out.push_back(stmt.col_u32(0));
    return out;
}

std::optional<MessageStore::AuthoredText> MessageStore::get_live_text(uint64_t message_id, uint32_t channel_id) {
    auto stmt = db_.prepare(
        "SELECT m.content, u.username FROM messages m JOIN users u ON m.user_id = u.id "
        "WHERE m.id = ? AND m.channel_id = ? AND m.deleted_at IS NULL");
    stmt.bind_int64(1, static_cast<int64_t>(message_id));
    stmt.bind_int64(2, channel_id);
    if (!stmt.step()) return std::nullopt;
    return AuthoredText{stmt.col_text(0), stmt.col_text(1)};
}

MessageStore::ShownMessage MessageStore::get_shown_message(uint64_t message_id, uint32_t channel_id) {
    auto stmt = db_.prepare(
        "SELECT m.user_id, COALESCE(m.webhook_name, u.username), m.content FROM messages m "
        "JOIN users u ON u.id = m.user_id WHERE m.id = ? AND m.channel_id = ? AND m.deleted_at IS NULL");
    ShownMessage shown;
    // failed tells a statement that could not be prepared from a message that is simply absent,
    // where found stays false.
    if (!stmt.valid()) {
        shown.failed = true;
        return shown;
    }
    stmt.bind_int64(1, as_i64(message_id));
    stmt.bind_int64(2, channel_id);
    if (!stmt.step()) return shown;
    shown.found = true;
    shown.user_id = stmt.col_u32(0);
    shown.author_name = stmt.col_text(1);
    shown.content = stmt.col_text(2);
    return shown;
}

bool MessageStore::set_pinned(uint64_t message_id, uint32_t channel_id, uint32_t pinned_by) {
    // pinned_by 0 means unpin, which drops the first parameter, so at tracks the shifting
    // positions.
    auto stmt = pinned_by != 0
                    ? db_.prepare("UPDATE messages SET is_pinned = 1, pinned_by = ? WHERE id = ? AND channel_id = ?")
                    : db_.prepare("UPDATE messages SET is_pinned = 0, pinned_by = NULL WHERE id = ? AND channel_id = ?");
    int at = 1;
    if (pinned_by != 0) stmt.bind_int64(at++, pinned_by);
    stmt.bind_int64(at++, as_i64(message_id));
    stmt.bind_int64(at, channel_id);
    // changes() makes an unknown id or a different channel report false.
    return stmt.execute() && stmt.changes() > 0;
}

bool MessageStore::add_reaction(uint64_t message_id, uint32_t user_id, const std::string& emoji_id, int64_t time_ms) {
    // A removed reaction is brought back with a fresh created_at; the insert below then meets the
    // conflict and does nothing.
    auto revive = db_.prepare(
        "UPDATE message_reactions SET removed_at = NULL, created_at = ? "
        "WHERE message_id = ? AND user_id = ? AND emoji_id = ? AND removed_at IS NOT NULL");
    bind_reaction(revive, time_ms, message_id, user_id, emoji_id);
    (void)revive.execute();  // its outcome is not the answer
    // channel_id is copied from the message row by the subquery, and the conflict clause leaves an
    // active reaction untouched.
    auto insert = db_.prepare(
        "INSERT INTO message_reactions (message_id, user_id, emoji_id, created_at, channel_id) "
        "VALUES (?1, ?2, ?3, ?4, (SELECT channel_id FROM messages WHERE id = ?1)) "
        "ON CONFLICT(message_id, user_id, emoji_id) DO NOTHING");
    insert.bind_int64(1, as_i64(message_id));
    insert.bind_int64(2, user_id);
    insert.bind_text(3, emoji_id);
    insert.bind_int64(4, time_ms);
    return insert.execute();
}

bool MessageStore::emoji_fits(uint64_t message_id, const std::string& emoji_id) {
    // The row holds the count of distinct active emojis and whether this emoji is already among
    // them; reaction_emoji_fits decides from both, false when the row cannot be read.
    return message_sql::reaction_fits(db_,
                                      "SELECT COUNT(DISTINCT emoji_id), COALESCE(MAX(emoji_id = ?), 0) "
                                      "FROM message_reactions WHERE message_id = ? AND removed_at IS NULL",
                                      message_id, emoji_id);
}

bool MessageStore::remove_reaction(uint64_t message_id, uint32_t user_id, const std::string& emoji_id,
                                   int64_t time_ms) {
    // Only an active reaction is stamped; the result is execute's, with no check on whether a row
    // changed.
    auto stmt = db_.prepare(
        "UPDATE message_reactions SET removed_at = ? "
        "WHERE message_id = ? AND user_id = ? AND emoji_id = ? AND removed_at IS NULL");
    bind_reaction(stmt, time_ms, message_id, user_id, emoji_id);
    return stmt.execute();
}

}  // namespace orvane::server
