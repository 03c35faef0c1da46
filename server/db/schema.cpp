#include "server/db/schema.h"

namespace orvane::server {

const std::vector<IndexDef>& schema_indexes() {
    static const std::vector<IndexDef> indexes = {
        {"idx_messages_channel_time", 0, "messages(channel_id, timestamp DESC)"},
        {"idx_messages_user", 0, "messages(user_id)"},
        {"idx_users_username", 0, "users(username)"},
        {"idx_media_channel", 0, "media(channel_id)"},
        {"idx_friendships_user", 0, "friendships(user_id)"},
        {"idx_friendships_friend", 0, "friendships(friend_id)"},
        {"idx_user_blocks_blocker", 0, "user_blocks(blocker_id)"},
        {"idx_user_blocks_blocked", 0, "user_blocks(blocked_id)"},
        {"idx_dm_participants_user", 0, "dm_participants(user_id)"},
        {"idx_pending_dms_recipient", 0, "pending_dms(recipient_id)"},
        {"idx_push_tokens_user", 0, "push_device_tokens(user_id)"},
        {"idx_dm_reactions_msg", 0, "dm_message_reactions(dm_message_id)"},
        {"idx_poll_votes_poll", 0, "poll_votes(poll_id)"},
        {"idx_dm_threads_conv", 0, "dm_threads(conversation_id, last_activity_at DESC)"},
        {"idx_dm_thread_msgs", 0, "dm_thread_messages(thread_id, timestamp DESC)"},
        {"idx_message_reports_status", 10, "message_reports(status)"},
        {"idx_audit_log_time", 21, "audit_log(timestamp DESC)"},
        {"idx_gif_library_use", 26, "gif_library(use_count DESC)"},
        {"idx_trusted_devices_user", 28, "trusted_devices(user_id)"},
        {"idx_connection_log_time", 29, "connection_log(timestamp DESC)"},
        {"idx_login_history_user", 32, "login_history(user_id, at)"},
        {"idx_threads_channel", 37, "threads(channel_id, is_archived)"},
        {"idx_threads_activity", 37, "threads(last_activity_at)"},
        {"idx_thread_messages_thread_time", 38, "thread_messages(thread_id, timestamp DESC)"},
        {"idx_scheduled_messages_fire", 46, "scheduled_messages(send_at)"},
        {"idx_channel_read_markers_user", 47, "channel_read_markers(user_id)"},
        {"idx_messages_channel_edited", 49,
         "messages(channel_id, edited_at) WHERE edited_at IS NOT NULL"},
        {"idx_messages_channel_deleted", 49,
         "messages(channel_id, deleted_at) WHERE deleted_at IS NOT NULL"},
        {"idx_message_reactions_created", 49, "message_reactions(message_id, created_at)"},
        {"idx_message_reactions_removed", 49,
         "message_reactions(message_id, removed_at) WHERE removed_at IS NOT NULL"},
        {"idx_message_attachments_msg", 49, "message_attachments(message_id)"},
        {"idx_thread_message_attachments_msg", 49, "thread_message_attachments(message_id)"},
        {"idx_mod_notes_user", 51, "mod_notes(user_id, created_at)"},
        // Child keys of foreign keys with ON DELETE actions: without them every
        // deleted parent row scans the whole child table (a purge of 100,000
        // messages ran for minutes).
        {"idx_messages_reply_to", 56, "messages(reply_to_id)"},
        {"idx_threads_parent", 56, "threads(parent_message_id)"},
        {"idx_thread_messages_reply_to", 56, "thread_messages(reply_to_id)"},
        {"idx_thread_message_reactions_msg", 56, "thread_message_reactions(message_id)"},
        // A history page asks for each message's poll.
        {"idx_polls_message", 56, "polls(message_id)"},
        // The login replay reads a member's waiting copies in (time, id)
        // order a page at a time; without it every page sorts them all and
        // walks each ciphertext to reach the time stored after it.
        {"idx_pending_dms_replay", 58, "pending_dms(recipient_id, timestamp)"},
        // The pinned list and the reaction feeds read only their own rows
        // instead of walking the channel's whole history.
        {"idx_messages_pinned", 59,
         "messages(channel_id, timestamp DESC) WHERE is_pinned = 1 AND deleted_at IS NULL"},
        {"idx_message_reactions_channel_added", 59,
         "message_reactions(channel_id, created_at) WHERE removed_at IS NULL"},
        {"idx_message_reactions_channel_removed", 59,
         "message_reactions(channel_id, removed_at) WHERE removed_at IS NOT NULL"},
    };
    return indexes;
}

const std::vector<FtsTableDef>& schema_fts_tables() {
    static const std::vector<FtsTableDef> fts = {
        {"messages_fts", "messages"},
        {"thread_messages_fts", "thread_messages"},
    };
    return fts;
}

// The channel-message index holds live messages only, and each change touches
// it once: a soft-deleted message has already left it, so neither a later hard
// delete nor an edit of its text may issue a second 'delete' (that corrupts an
// external-content index). New rows are indexed by their store once per pass
// (search_index_fill.h), before any of these triggers can meet them.
const std::vector<TriggerDef>& schema_triggers() {
    static const std::vector<TriggerDef> triggers = {
        {"messages_fts_ad",
         "AFTER DELETE ON messages WHEN OLD.deleted_at IS NULL BEGIN "
         "INSERT INTO messages_fts(messages_fts, rowid, content) "
         "VALUES ('delete', OLD.id, OLD.content); END"},
        {"messages_fts_au",
         "AFTER UPDATE OF content ON messages "
         "WHEN OLD.deleted_at IS NULL AND NEW.deleted_at IS NULL BEGIN "
         "INSERT INTO messages_fts(messages_fts, rowid, content) "
         "VALUES ('delete', OLD.id, OLD.content); "
         "INSERT INTO messages_fts(rowid, content) VALUES (NEW.id, NEW.content); END"},
        {"messages_fts_soft_delete",
         "AFTER UPDATE OF deleted_at ON messages "
         "WHEN NEW.deleted_at IS NOT NULL AND OLD.deleted_at IS NULL BEGIN "
         "INSERT INTO messages_fts(messages_fts, rowid, content) "
         "VALUES ('delete', OLD.id, OLD.content); END"},
        {"messages_fts_restore",
         "AFTER UPDATE OF deleted_at ON messages "
         "WHEN NEW.deleted_at IS NULL AND OLD.deleted_at IS NOT NULL BEGIN "
         "INSERT INTO messages_fts(rowid, content) VALUES (NEW.id, NEW.content); END"},
        {"thread_messages_fts_ad",
         "AFTER DELETE ON thread_messages BEGIN "
         "INSERT INTO thread_messages_fts(thread_messages_fts, rowid, content) "
         "VALUES ('delete', OLD.id, OLD.content); END"},
        {"thread_messages_fts_au",
         "AFTER UPDATE OF content ON thread_messages BEGIN "
         "INSERT INTO thread_messages_fts(thread_messages_fts, rowid, content) "
         "VALUES ('delete', OLD.id, OLD.content); "
         "INSERT INTO thread_messages_fts(rowid, content) VALUES (NEW.id, NEW.content); END"},
    };
    return triggers;
}

const TableDef* find_table(const std::string& name) {
    for (const TableDef& t : schema_tables()) {
        if (name == t.name) return &t;
    }
    return nullptr;
}

const ColumnDef* find_column(const TableDef& table, const std::string& column) {
    for (const ColumnDef& c : table.columns) {
        if (column == c.name) return &c;
    }
    return nullptr;
}

std::string create_table_sql(const TableDef& table) {
    std::string sql = "CREATE TABLE IF NOT EXISTS ";
    sql += table.name;
    sql += " (";
    bool first = true;
    for (const ColumnDef& c : table.columns) {
        if (c.since > table.since) continue;  // added by a later step
        if (!first) sql += ", ";
        first = false;
        sql += c.name;
        sql += ' ';
        sql += c.definition;
    }
    if (*table.constraints) {
        sql += ", ";
        sql += table.constraints;
    }
    sql += ")";
    return sql;
}

std::string create_index_sql(const IndexDef& index) {
    return std::string("CREATE INDEX IF NOT EXISTS ") + index.name + " ON " + index.target;
}

std::string create_trigger_sql(const TriggerDef& trigger) {
    return std::string("CREATE TRIGGER IF NOT EXISTS ") + trigger.name + " " + trigger.body;
}

std::string create_fts_sql(const FtsTableDef& fts) {
    return std::string("CREATE VIRTUAL TABLE IF NOT EXISTS ") + fts.name +
           " USING fts5(content, content='" + fts.content_table + "', content_rowid='id')";
}

std::string base_script() {
    std::string sql;
    for (const TableDef& t : schema_tables()) {
        if (t.since != 0) continue;
        sql += create_table_sql(t) + ";\n";
        for (const IndexDef& i : schema_indexes()) {
            if (i.since == 0 && std::string_view(i.target).starts_with(std::string(t.name) + "("))
                sql += create_index_sql(i) + ";\n";
        }
    }
    // Rows that must exist; kept as they are when present. A row made again
    // after a deletion gets today's defaults (@everyone's include the pin
    // right, bit 39), not the bits of the oldest layout.
    sql +=
        "INSERT OR IGNORE INTO channels (id, name, type, created_by, created_at) "
        "VALUES (1, 'general', 0, NULL, 0);\n"
        "INSERT OR IGNORE INTO channels (id, name, type, created_by, created_at) "
        "VALUES (2, 'voice-general', 1, NULL, 0);\n"
        "INSERT OR IGNORE INTO roles (id, name, permissions, color, position) "
        "VALUES (1, '@everyone', 968247693343, '#FFFFFF', 0);\n"
        "INSERT OR IGNORE INTO roles (id, name, permissions, color, position) "
        "VALUES (2, 'Admin', 2147483648, '#FF4444', 100);\n";
    return sql;
}

}  // namespace orvane::server
