// Brings a database file of any earlier layout to the current schema, at every
// start. There is no stored version that picks steps: every step does nothing
// when its change is already there. Apart from the media rebuild (which must
// switch foreign keys off outside any transaction) all steps run in one
// transaction, so a failing step leaves the file exactly as it was found.
//
// Rights are granted once, behind a marker row in `server_settings`, so a
// right an administrator later takes away is never granted back. Rows that
// must exist (roles 1 and 2, channels 1 and 2) come back whenever missing.
#include <cstdio>
#include <string>
#include <vector>

#include "common/clock.h"
#include "server/db/database.h"
#include "server/db/schema.h"

namespace orvane::server {

namespace {

constexpr int64_t PIN_MESSAGES_BIT = int64_t{1} << 39;
constexpr int SCHEMA_VERSION = 2;

constexpr const char* MARK_FIRST_ACCOUNT_ROLES = "seed_first_account_roles";
constexpr const char* MARK_EVERYONE_PIN = "seed_everyone_pin_messages";
constexpr const char* MARK_MESSAGES_FTS_EXACT = "messages_fts_exact";
constexpr const char* MARK_MEDIA_PURGED = "media_purged_marked";
constexpr const char* MARK_REACTION_CHANNELS = "message_reactions_channel_filled";

bool has_setting(Database& db, const char* key) {
    Database::Statement st = db.prepare("SELECT 1 FROM server_settings WHERE key = ?");
    st.bind_text(1, key);
    return st.step();
}

bool set_setting(Database& db, const char* key, const char* value) {
    Database::Statement st =
        db.prepare("INSERT OR IGNORE INTO server_settings (key, value) VALUES (?, ?)");
    st.bind_text(1, key);
    st.bind_text(2, value);
    return st.execute();
}

bool table_exists(Database& db, const char* name) {
    Database::Statement st =
        db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind_text(1, name);
    return st.step();
}

bool execute(Database& db, const std::string& sql) { return db.execute(sql.c_str()); }

const TriggerDef* find_trigger(const char* name) {
    for (const TriggerDef& t : schema_triggers()) {
        if (std::string_view(name) == t.name) return &t;
    }
    return nullptr;
}

bool create_triggers(Database& db, const std::vector<const char*>& names) {
    for (const char* name : names) {
        const TriggerDef* t = find_trigger(name);
        if (!t || !execute(db, create_trigger_sql(*t))) return false;
    }
    return true;
}

const FtsTableDef& fts_table(const char* name) {
    for (const FtsTableDef& f : schema_fts_tables()) {
        if (std::string_view(name) == f.name) return f;
    }
    return schema_fts_tables().front();
}

}  // namespace

// Steps with more than table, column and index creation. Friends of Database
// for its private column helper.
struct SchemaSteps {
    using Fn = bool (*)(Database&);
    struct Step {
        int number;
        const char* name;
        Fn extra;  // runs after the generated creations of this step, or null
    };

    // Tables, added columns and indexes that the schema lists for `number`.
    static bool generated(Database& db, int number) {
        for (const TableDef& t : schema_tables()) {
            if (t.since == number && !execute(db, create_table_sql(t))) return false;
        }
        // Also for a table of this very step: older files hold it with fewer columns.
        for (const TableDef& t : schema_tables()) {
            if (t.since > number) continue;
            for (const ColumnDef& c : t.columns) {
                if (c.since == number && !db.add_column_if_not_exists(t.name, c.name, c.definition))
                    return false;
            }
        }
        for (const IndexDef& i : schema_indexes()) {
            if (i.since == number && !execute(db, create_index_sql(i))) return false;
        }
        return true;
    }

    static bool add_reply_to(Database& db) {
        const TableDef* messages = find_table("messages");
        const ColumnDef* column = find_column(*messages, "reply_to_id");
        return db.add_column_if_not_exists("messages", column->name, column->definition);
    }

    // Encrypted files never keep a preview the server could read.
    static bool clear_encrypted_thumbnails(Database& db) {
        return db.execute(
            "UPDATE media SET thumbnail = NULL WHERE is_encrypted = 1 AND thumbnail IS NOT NULL");
    }

    static bool seed_owner(Database& db) {
        return db.execute(
            "INSERT OR IGNORE INTO server_settings (key, value) VALUES ('owner_user_id', '1')");
    }

    // Filled only when just created: later changes reach it through triggers.
    static bool thread_search_index(Database& db) {
        bool existed = table_exists(db, "thread_messages_fts");
        if (!execute(db, create_fts_sql(fts_table("thread_messages_fts")))) return false;
        if (!create_triggers(db, {"thread_messages_fts_ad", "thread_messages_fts_au"}))
            return false;
        if (existed) return true;
        return db.execute(
            "INSERT INTO thread_messages_fts(rowid, content) SELECT id, content FROM "
            "thread_messages");
    }

    static bool everyone_pin_permission(Database& db) {
        if (has_setting(db, MARK_EVERYONE_PIN)) return true;
        Database::Statement read = db.prepare("SELECT permissions FROM roles WHERE id = 1");
        if (!read.step()) return true;  // role 1 comes back with the next start's seeds
        int64_t mask = read.col_int64(0);
        read = Database::Statement();
        if ((mask & PIN_MESSAGES_BIT) == 0) {
            Database::Statement write = db.prepare("UPDATE roles SET permissions = ? WHERE id = 1");
            write.bind_int64(1, mask | PIN_MESSAGES_BIT);
            if (!write.execute()) return false;
            std::printf("[DB] Migrated @everyone role: added PIN_MESSAGES permission\n");
        }
        return set_setting(db, MARK_EVERYONE_PIN, "1");
    }

    // The channel-message index holds live messages only. Older files kept
    // triggers that deleted a soft-deleted message from it a second time and
    // refilled it at every start; those triggers are replaced (but the insert
    // one: new rows are the store's, search_index_fill.h) and the index is
    // rebuilt once, behind a marker.
    static bool message_search_index(Database& db) {
        static const std::vector<const char*> triggers = {
            "messages_fts_ai", "messages_fts_ad", "messages_fts_au", "messages_fts_soft_delete",
            "messages_fts_restore"};
        static const std::vector<const char*> kept = {"messages_fts_ad", "messages_fts_au",
                                                      "messages_fts_soft_delete", "messages_fts_restore"};
        bool existed = table_exists(db, "messages_fts");
        bool exact = has_setting(db, MARK_MESSAGES_FTS_EXACT);
        if (!execute(db, create_fts_sql(fts_table("messages_fts")))) return false;
        if (!exact) {
            for (const char* name : triggers) {
                if (!execute(db, std::string("DROP TRIGGER IF EXISTS ") + name)) return false;
            }
        }
        if (!create_triggers(db, kept)) return false;
        if (existed && exact) return true;
        if (existed) {
            std::printf("[DB] Rebuilding message search index\n");
            if (!db.execute("INSERT INTO messages_fts(messages_fts) VALUES ('delete-all')"))
                return false;
        }
        if (!db.execute("INSERT INTO messages_fts(rowid, content) "
                        "SELECT id, content FROM messages WHERE deleted_at IS NULL"))
            return false;
        return set_setting(db, MARK_MESSAGES_FTS_EXACT, "1");
    }

    // Encrypted files every recipient has fetched and older than an hour, once.
    static bool mark_purged_media(Database& db) {
        if (has_setting(db, MARK_MEDIA_PURGED)) return true;
        Database::Statement st = db.prepare(
            "UPDATE media SET purged = 1 WHERE is_encrypted = 1 AND pending_downloads = 0 AND "
            "uploaded_at < ?");
        st.bind_int64(1, now_ms() - 3600000);
        if (!st.execute()) return false;
        st = Database::Statement();
        return set_setting(db, MARK_MEDIA_PURGED, "1");
    }

    static bool record_schema_version(Database& db) {
        Database::Statement read = db.prepare("SELECT MAX(version) FROM schema_version");
        if (!read.step()) return false;
        int version = read.col_int(0);
        read = Database::Statement();
        if (version >= SCHEMA_VERSION) return true;
        Database::Statement write = db.prepare("INSERT INTO schema_version (version) VALUES (?)");
        write.bind_int(1, SCHEMA_VERSION);
        if (!write.execute()) return false;
        std::printf("[DB] Schema version set to %d\n", SCHEMA_VERSION);
        return true;
    }

    // The first account joins @everyone and Admin once it exists.
    static bool first_account_roles(Database& db) {
        if (has_setting(db, MARK_FIRST_ACCOUNT_ROLES)) return true;
        Database::Statement user = db.prepare("SELECT 1 FROM users WHERE id = 1");
        if (!user.step()) return true;
        user = Database::Statement();
        if (!db.execute("INSERT OR IGNORE INTO user_roles (user_id, role_id) VALUES (1, 1), (1, 2)"))
            return false;
        return set_setting(db, MARK_FIRST_ACCOUNT_ROLES, "1");
    }

    struct ColumnLists {
        std::string names, definitions, select;
    };
    // The columns the table holds now, in its order, with their schema
    // definitions and how each is read (`expr` for the column `column`);
    // false when one is not in the schema.
    static bool current_columns(Database& db, const char* table, const char* column, const char* expr,
                                ColumnLists& out) {
        const TableDef* def = find_table(table);
        Database::Statement info = db.prepare(std::string("PRAGMA table_info(") + table + ")", false);
        while (info.step()) {
            std::string name = info.col_text(1);
            const ColumnDef* c = find_column(*def, name);
            if (!c) {
                std::fprintf(stderr, "[DB] %s has an unknown column '%s'\n", table, name.c_str());
                return false;
            }
            if (!out.names.empty()) {
                out.names += ", ";
                out.definitions += ", ";
                out.select += ", ";
            }
            out.names += c->name;
            out.definitions += std::string(c->name) + " " + c->definition;
            out.select += column && name == column ? expr : c->name;
        }
        return true;
    }

    // Rebuilds the table with its schema definitions inside the open
    // transaction, keeping ids, rows (the column `column`, if any, read as
    // `expr`), its index and the AUTOINCREMENT counter.
    static bool rebuild_table(Database& db, const char* table, const char* index_name, const char* column = nullptr,
                              const char* expr = nullptr) {
        ColumnLists cols;
        if (!current_columns(db, table, column, expr, cols)) return false;
        const std::string name(table);
        int64_t seq = 0;
        {
            Database::Statement st = db.prepare("SELECT seq FROM sqlite_sequence WHERE name = ?");
            st.bind_text(1, name);
            if (st.step()) seq = st.col_int64(0);
        }
        const IndexDef* index = nullptr;
        for (const IndexDef& i : schema_indexes()) {
            if (std::string_view(i.name) == index_name) index = &i;
        }
        bool ok = index && execute(db, "CREATE TABLE " + name + "_new (" + cols.definitions + ")") &&
                  execute(db, "INSERT INTO " + name + "_new (" + cols.names + ") SELECT " + cols.select + " FROM " +
                                  name) &&
                  execute(db, "DROP TABLE " + name) &&
                  execute(db, "ALTER TABLE " + name + "_new RENAME TO " + name) &&
                  execute(db, create_index_sql(*index));
        if (!ok || seq <= 0) return ok;
        Database::Statement up = db.prepare("UPDATE sqlite_sequence SET seq = ? WHERE name = ? AND seq < ?");
        up.bind_int64(1, seq);
        up.bind_text(2, name);
        up.bind_int64(3, seq);
        Database::Statement add = db.prepare(
            "INSERT INTO sqlite_sequence (name, seq) SELECT ?, ? "
            "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?)");
        add.bind_text(1, name);
        add.bind_int64(2, seq);
        add.bind_text(3, name);
        return up.execute() && add.execute();
    }

    // Old files declared a foreign key from media.channel_id to channels. The
    // table is rebuilt without it in one transaction.
    static bool repair_media_channel_key(Database& db) {
        if (!table_exists(db, "media")) return true;
        bool has_key = false;
        {
            Database::Statement fk = db.prepare("PRAGMA foreign_key_list(media)", false);
            while (fk.step()) {
                if (fk.col_text(3) == "channel_id") {
                    has_key = true;
                    break;
                }
            }
        }
        if (!has_key) return true;
        std::printf("[DB] Migrating media table: removing channel_id FK constraint\n");
        if (!db.execute("PRAGMA foreign_keys=OFF")) return false;
        bool ok = false;
        {
            Transaction tx(db);
            ok = tx.active() && rebuild_table(db, "media", "idx_media_channel") && tx.commit();
        }
        db.execute("PRAGMA foreign_keys=ON");
        return ok;
    }

    // Server broadcasts have no channel: older files required one, so the
    // table is rebuilt to let channel_id be NULL. Nothing refers to this
    // table, so foreign keys stay on and the main transaction holds it.
    static bool nullable_scheduled_channel(Database& db) {
        bool required = false;
        {
            Database::Statement info = db.prepare("PRAGMA table_info(scheduled_messages)", false);
            while (info.step()) {
                if (info.col_text(1) == "channel_id") required = info.col_int(3) != 0;
            }
        }
        if (!required) return true;
        std::printf("[DB] Migrating scheduled_messages: channel_id may be NULL for server broadcasts\n");
        return rebuild_table(db, "scheduled_messages", "idx_scheduled_messages_fire", "channel_id",
                             "CASE WHEN channel_id IN (-1, 4294967295) THEN NULL ELSE channel_id END");
    }

    // Reactions stored before the column existed learn their message's
    // channel once; later ones are written with it.
    static bool fill_reaction_channels(Database& db) {
        if (has_setting(db, MARK_REACTION_CHANNELS)) return true;
        return db.execute("UPDATE message_reactions SET channel_id = COALESCE("
                          "(SELECT m.channel_id FROM messages m WHERE m.id = message_reactions.message_id), 0) "
                          "WHERE channel_id = 0") &&
               set_setting(db, MARK_REACTION_CHANNELS, "1");
    }

    // New rows reach both search indexes once per pass from their stores
    // (search_index_fill.h): the per-row insert triggers go. Every commit
    // until now left the indexes exact, and the fill keeps them so.
    static bool drop_index_insert_triggers(Database& db) {
        return db.execute("DROP TRIGGER IF EXISTS messages_fts_ai") &&
               db.execute("DROP TRIGGER IF EXISTS thread_messages_fts_ai");
    }

    static const std::vector<Step>& steps() {
        // The channel-message index is set up with step 50: its triggers need
        // `deleted_at`, which step 48 adds.
        static const std::vector<Step> list = {
            {1, "channels.is_private", nullptr},
            {2, "messages.reply_to_id", add_reply_to},
            {3, "channels.is_encrypted", nullptr},
            {4, "channel_members key columns", nullptr},
            {5, "dm_conversations.creator_id", nullptr},
            {6, "messages.edited_at", nullptr},
            {7, "media encryption columns", nullptr},
            {8, "messages.webhook_name", nullptr},
            {9, "webhooks", nullptr},
            {10, "message_reports", nullptr},
            {11, "users.auth_version", nullptr},
            {12, "media_pending_recipients", nullptr},
            {13, "user profile columns", nullptr},
            {14, "channels.entry_sound_id", nullptr},
            {15, "server_mutes columns", nullptr},
            {16, "soundboard", nullptr},
            {17, "message pin columns", nullptr},
            {18, "topic and presence columns", nullptr},
            {19, "media thumbnails", clear_encrypted_thumbnails},
            {20, "user_bans", nullptr},
            {21, "audit_log", nullptr},
            {24, "link_previews", nullptr},
            {25, "server_settings", seed_owner},
            {26, "gif_library", nullptr},
            {27, "user_settings", nullptr},
            {28, "trusted_devices", nullptr},
            {29, "connection_log", nullptr},
            {30, "ip_bans", nullptr},
            {31, "login security columns", nullptr},
            {32, "login_history", nullptr},
            {33, "channels.slow_mode_sec", nullptr},
            {34, "channel_permission_overrides", nullptr},
            {35, "server_blobs", nullptr},
            {36, "roles.icon_data", nullptr},
            {37, "threads", nullptr},
            {38, "thread_messages", nullptr},
            {39, "thread_subscriptions", nullptr},
            {40, "thread_message_attachments", nullptr},
            {41, "thread_message_reactions", nullptr},
            {42, "thread message search index", thread_search_index},
            {43, "account state columns", nullptr},
            {44, "dm_conversations.is_pinned", nullptr},
            {45, "pin permission for @everyone", everyone_pin_permission},
            {46, "scheduled_messages", nullptr},
            {47, "channel_read_markers", nullptr},
            {48, "deletion and forwarding columns", nullptr},
            {49, "message indexes", nullptr},
            {50, "message search index", message_search_index},
            {51, "mod_notes", nullptr},
            {52, "role expiry and rules columns", nullptr},
            {53, "media purge marking", mark_purged_media},
            {54, "schema_version", record_schema_version},
            {55, "roles of the first account", first_account_roles},
            {56, "foreign-key child and poll look-up indexes", nullptr},
            {57, "scheduled_messages broadcast rows", nullable_scheduled_channel},
            {58, "direct-message replay index", nullptr},
            {59, "pinned and reaction feed indexes", fill_reaction_channels},
            {60, "search indexes filled once per pass", drop_index_insert_triggers},
        };
        return list;
    }
};

bool Database::init_schema() {
    owner_.check();
    auto fail = [](const char* step) {
        if (step) std::fprintf(stderr, "[DB] Migration failed: %s\n", step);
        std::fprintf(stderr, "[DB] Failed to initialize schema\n");
        return false;
    };

    if (!SchemaSteps::repair_media_channel_key(*this)) return fail("media foreign-key repair");

    Transaction tx(*this);
    if (!tx.active() || !execute(base_script().c_str())) return fail(nullptr);
    for (const SchemaSteps::Step& step : SchemaSteps::steps()) {
        if (!SchemaSteps::generated(*this, step.number)) return fail(step.name);
        if (step.extra && !step.extra(*this)) return fail(step.name);
    }
    if (!tx.commit()) return fail("commit");
    std::printf("[DB] Schema initialized\n");
    return true;
}

}  // namespace orvane::server
