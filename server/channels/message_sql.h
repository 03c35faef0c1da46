// Small SQL helpers shared by the message store's files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/shared_records.h"
#include "common/reaction_emojis.h"
#include "common/utf8_cut.h"
#include "server/db/database.h"

namespace orvane::server::message_sql {

// Ids named in one "... IN (?,...)" statement at most: far under SQLite's
// bound on parameters, and a page's worth at once.
inline constexpr std::size_t MAX_IN_LIST = 500;

// Message ids are below 2^63 (SQLite rowids), so the cast is exact.
inline int64_t as_i64(uint64_t id) { return static_cast<int64_t>(id); }

// `prefix` (ending in "IN (") + "?" + ",?" per further id + ")" + `suffix`.
inline std::string in_list_sql(std::string_view prefix, std::size_t count, std::string_view suffix) {
    std::string sql(prefix);
    sql.reserve(prefix.size() + count * 2 + 1 + suffix.size());
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
    sql += ')';
    sql += suffix;
    return sql;
}

// Calls `run(chunk)` for consecutive chunks of at most `max` ids; stops and
// returns false as soon as a run does.
template <typename Run>
bool for_each_chunk(std::span<const uint64_t> ids, std::size_t max, Run&& run) {
    for (std::size_t at = 0; at < ids.size(); at += max) {
        if (!run(ids.subspan(at, std::min(max, ids.size() - at)))) return false;
    }
    return true;
}

// Prepares an uncached "... IN (?,...)" statement over `ids` and binds them
// from parameter 1 on; invalid when preparation failed.
inline Database::Statement prepare_in_list(Database& db, std::string_view prefix, std::span<const uint64_t> ids,
                                           std::string_view suffix) {
    Database::Statement stmt = db.prepare(in_list_sql(prefix, ids.size(), suffix), false);
    if (!stmt.valid()) return stmt;
    for (std::size_t i = 0; i < ids.size(); ++i) stmt.bind_int64(static_cast<int>(i + 1), as_i64(ids[i]));
    return stmt;
}

// Runs an uncached "... IN (?,...)" statement per chunk of at most `max`
// ids and hands every row to `on_row`. A chunk that fails loses only its own
// rows.
template <typename OnRow>
void read_in_chunks(Database& db, std::string_view prefix, std::span<const uint64_t> ids, std::string_view suffix,
                    std::size_t max, OnRow&& on_row) {
    for_each_chunk(ids, max, [&](std::span<const uint64_t> chunk) {
        auto stmt = prepare_in_list(db, prefix, chunk, suffix);
        while (stmt.step()) on_row(stmt);
        return true;
    });
}

// Whether one more reaction with `emoji_id` fits the message
// (reaction_emoji_fits), read by `sql`: parameters the emoji and the message
// id, one row of the distinct emoji count and whether `emoji_id` is among
// them. False when the row cannot be read.
inline bool reaction_fits(Database& db, const char* sql, uint64_t message_id, const std::string& emoji_id) {
    auto stmt = db.prepare(sql);
    stmt.bind_text(1, emoji_id);
    stmt.bind_int64(2, as_i64(message_id));
    if (!stmt.step()) return false;
    return reaction_emoji_fits(static_cast<std::size_t>(stmt.col_int64(0)), stmt.col_int64(1) != 0);
}

// A quoted reply longer than this is cut and marked with REPLY_ELLIPSIS,
// REPLY_EXCERPT_MAX_BYTES in all at most.
inline constexpr std::size_t REPLY_EXCERPT_MAX_BYTES = 200;
inline constexpr std::string_view REPLY_ELLIPSIS = "...";

// The excerpt never ends inside a UTF-8 character, so it stays valid text.
inline std::string reply_excerpt(std::string content) {
    if (content.size() <= REPLY_EXCERPT_MAX_BYTES) return content;
    std::string cut(utf8_prefix(content, REPLY_EXCERPT_MAX_BYTES - REPLY_ELLIPSIS.size()));
    cut += REPLY_ELLIPSIS;
    return cut;
}

// Columns from `first`: public_key, signature, signed_at, attachment_sha256.
// A NULL (no signature row, no attachment digests) reads as empty or 0.
inline MessageSignature read_signature(const Database::Statement& stmt, int first) {
    MessageSignature s;
    s.public_key = stmt.col_blob(first);
    s.signature = stmt.col_blob(first + 1);
    s.signed_at = stmt.col_int64(first + 2);
    s.attachment_sha256 = stmt.col_blob(first + 3);
    return s;
}

// Columns 0-10 that history pages and search hits share: id, channel, author,
// author name, text, time, reply id, reply text, reply author, edit time,
// pinned.
inline TextMessageBroadcast read_message_head(const Database::Statement& stmt) {
    TextMessageBroadcast m;
    m.message_id = stmt.col_u64(0);
    m.channel_id = stmt.col_u32(1);
    m.sender_id = stmt.col_u32(2);
    m.sender_name = stmt.col_text(3);
    m.content = stmt.col_text(4);
    m.timestamp = stmt.col_int64(5);
    m.reply_to_id = stmt.col_u64(6);
    m.reply_content = reply_excerpt(stmt.col_text(7));
    m.reply_sender_name = stmt.col_text(8);
    m.edited_at = stmt.col_int64(9);
    m.edited = m.edited_at != 0;
    m.pinned = stmt.col_int64(10) != 0;
    return m;
}

}  // namespace orvane::server::message_sql
