/*
 * Statement wrappers over the scheduled_messages table, each preparing its own statement on the
 * connection it is given. Results tell a statement that could not be prepared (nullopt, false or a
 * silent return) apart from one that failed to run, which inserts report as 0. Member and
 * broadcast inserts share one SQL text; a broadcast stores a NULL channel, which list_scheduled
 * and due_scheduled both read back as BROADCAST_CHANNEL. The sweep reads due rows whole, then
 * deletes or reschedules each by id.
 */
#include "server/channels/scheduled_store.h"

#include "server/admin/ban_store.h"
#include "server/auth/account_store.h"
#include "server/db/database.h"

namespace orvane::server::channels {

namespace {

std::optional<uint64_t> run_insert(Database::Statement& st) {
    if (!st.valid()) return std::nullopt;
    // A failed execute yields 0, which callers answer as a database error rather than treating it
    // as an id.
    if (!st.execute()) return 0;
    return static_cast<uint64_t>(st.last_insert_id());
}

constexpr const char* INSERT_SQL =
    "INSERT INTO scheduled_messages (channel_id, user_id, content, encrypted_content, send_at, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?)";

}  // namespace

std::optional<int64_t> count_scheduled(Database& db, uint32_t user_id) {
    // Broadcast rows carry the administrator's user_id, so they count toward that administrator's
    // limit too.
    Database::Statement st = db.prepare("SELECT COUNT(*) FROM scheduled_messages WHERE user_id = ?");
    if (!st.valid()) return std::nullopt;
    st.bind_int64(1, user_id);
    if (!st.step()) return std::nullopt;
    return st.col_int64(0);
}

std::optional<uint64_t> insert_scheduled(Database& db, const ScheduledMessageCreate& m, uint32_t user_id,
                                         int64_t now) {
    Database::Statement st = db.prepare(INSERT_SQL);
    if (!st.valid()) return std::nullopt;
    st.bind_int64(1, m.channel_id);
    st.bind_int64(2, user_id);
    st.bind_text(3, m.content);
    // An empty ciphertext is stored as NULL, so the readers below test col_is_null and leave the
    // vector empty.
    if (m.encrypted_content.empty()) st.bind_null(4);
    else st.bind_blob(4, m.encrypted_content);
    // The unsigned send_at is bound as signed; create_refusal has already refused any value that
    // casts to now or earlier.
    st.bind_int64(5, static_cast<int64_t>(m.send_at));
    st.bind_int64(6, now);
    return run_insert(st);
}

std::optional<uint64_t> insert_scheduled_broadcast(Database& db, uint32_t admin_id, const std::string& text,
                                                   int64_t send_at, int64_t now) {
    Database::Statement st = db.prepare(INSERT_SQL);
    if (!st.valid()) return std::nullopt;
    // A NULL channel marks a broadcast; the value BROADCAST_CHANNEL itself is never written.
    st.bind_null(1);
    st.bind_int64(2, admin_id);
    st.bind_text(3, text);
    st.bind_null(4);
    st.bind_int64(5, send_at);
    st.bind_int64(6, now);
    return run_insert(st);
}

std::optional<std::vector<ScheduledMessageDescriptor>> list_scheduled(Database& db, uint32_t user_id) {
    Database::Statement st = db.prepare(
        "SELECT s.id, s.channel_id, COALESCE(c.name, ''), s.content, s.encrypted_content, s.send_at, "
        "s.created_at FROM scheduled_messages s LEFT JOIN channels c ON c.id = s.channel_id "
        "WHERE s.user_id = ? ORDER BY s.send_at ASC");
    if (!st.valid()) return std::nullopt;
    st.bind_int64(1, user_id);
    std::vector<ScheduledMessageDescriptor> rows;
    // A false step ends the loop whatever its cause, and the rows read so far are returned.
    while (st.step()) {
        ScheduledMessageDescriptor d;
        d.id = st.col_u64(0);
        // A NULL channel is a broadcast row.
        d.channel_id = st.col_is_null(1) ? BROADCAST_CHANNEL : st.col_u32(1);
        d.channel_name = st.col_text(2);
        d.content = st.col_text(3);
        if (!st.col_is_null(4)) d.encrypted_content = st.col_blob(4);
        d.send_at = st.col_u64(5);
        d.created_at = st.col_u64(6);
        rows.push_back(std::move(d));
    }
    return rows;
}

bool delete_own_scheduled(Database& db, uint64_t id, uint32_t user_id) {
    Database::Statement st = db.prepare("DELETE FROM scheduled_messages WHERE id = ? AND user_id = ?");
    if (!st.valid()) return false;
    st.bind_int64(1, static_cast<int64_t>(id));
    st.bind_int64(2, user_id);
    (void)st.execute();
    return true;
}

std::optional<std::vector<ScheduledRow>> due_scheduled(Database& db, int64_t now) {
    Database::Statement st = db.prepare(
        "SELECT id, channel_id, user_id, content, encrypted_content FROM scheduled_messages WHERE send_at <= ?");
    if (!st.valid()) return std::nullopt;
    st.bind_int64(1, now);
    std::vector<ScheduledRow> rows;
    while (st.step()) {
        ScheduledRow r;
        r.id = st.col_u64(0);
        r.channel_id = st.col_is_null(1) ? BROADCAST_CHANNEL : st.col_u32(1);
        r.user_id = st.col_u32(2);
        r.content = st.col_text(3);
        if (!st.col_is_null(4)) r.encrypted_content = st.col_blob(4);
        rows.push_back(std::move(r));
    }
    return rows;
}

void delete_scheduled(Database& db, uint64_t id) {
    Database::Statement st = db.prepare("DELETE FROM scheduled_messages WHERE id = ?");
    if (!st.valid()) return;
    st.bind_int64(1, static_cast<int64_t>(id));
    (void)st.execute();
}

// The sweep calls this to move a postponed row to its later time.
void reschedule(Database& db, uint64_t id, int64_t send_at) {
    Database::Statement st = db.prepare("UPDATE scheduled_messages SET send_at = ? WHERE id = ?");
    if (!st.valid()) return;
    st.bind_int64(1, send_at);
    st.bind_int64(2, static_cast<int64_t>(id));
    (void)st.execute();
}

ScheduledAuthor read_scheduled_author(Database& db, uint32_t user_id, int64_t now) {
    ScheduledAuthor a;
    const std::optional<accounts::Standing> standing = accounts::standing(db, user_id);
    // With no standing, the name stays empty; the sweep reads that as the user being gone and
    // deletes the row.
    if (!standing) return a;
    a.name = standing->username;
    a.disabled = standing->disabled;
    // The ban is judged at `now`, so only a ban running at firing time counts.
    a.banned = admin::has_running_user_ban(db, user_id, now);
    return a;
}

}  // namespace orvane::server::channels
