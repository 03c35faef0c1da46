// Full-text search over live channel messages: the member's text becomes one
// FTS5 phrase, hits come best rank first with their attachments and current
// reactions, as many as one frame holds (a hit no frame can carry left out).
#include <algorithm>
#include <string>
#include <utility>

#include "common/page_budget.h"
#include "server/channels/broadcast_size.h"
#include "server/channels/message_sql.h"
#include "server/channels/message_store.h"

namespace orvane::server {

namespace {

using message_sql::read_message_head;

// The replied-to message is quoted only from the same channel, under its
// author's account name (a webhook name is not used).
#define SEARCH_QUERY                                                                                         \
    "SELECT m.id, m.channel_id, m.user_id, COALESCE(m.webhook_name, u.username), m.content, m.timestamp, "   \
    "m.reply_to_id, r.content, ru.username, COALESCE(m.edited_at, 0), COALESCE(m.is_pinned, 0) "             \
    "FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid JOIN users u ON u.id = m.user_id "       \
    "LEFT JOIN messages r ON r.id = m.reply_to_id AND r.channel_id = m.channel_id "                          \
    "LEFT JOIN users ru ON ru.id = r.user_id "                                                               \
    "WHERE messages_fts MATCH ?1 AND m.deleted_at IS NULL"

const std::string SEARCH_ONE_SQL = SEARCH_QUERY " AND m.channel_id = ?2 ORDER BY rank LIMIT ?3";
constexpr const char* SEARCH_MANY_HEAD = SEARCH_QUERY " AND m.channel_id IN (";
constexpr const char* SEARCH_MANY_TAIL = ") ORDER BY rank LIMIT ?2";

#undef SEARCH_QUERY

TextMessageBroadcast read_hit(const Database::Statement& stmt) {
    TextMessageBroadcast m = read_message_head(stmt);
    m.edited_at = 0;  // a hit says whether it was edited, not when
    return m;
}

}  // namespace

std::string MessageStore::search_phrase(std::string_view query) {
    std::string phrase = "\"";
    for (char c : query) {
        phrase += c;
        if (c == '"') phrase += '"';
    }
    phrase += '"';
    return phrase;
}

std::optional<std::vector<TextMessageBroadcast>> MessageStore::search(const std::string& phrase, uint32_t channel_id,
                                                                      const std::vector<uint32_t>& channel_ids,
                                                                      uint16_t limit) {
    const int64_t rows = std::min(limit, SEARCH_MAX_HITS);
    Database::Statement stmt;
    if (channel_id != 0) {
        stmt = db_.prepare(SEARCH_ONE_SQL);
        stmt.bind_int64(2, channel_id);
        stmt.bind_int64(3, rows);
    } else {
        // The ids are the server's own integers; the text varies per member,
        // so it stays out of the statement cache.
        std::string sql = SEARCH_MANY_HEAD;
        for (std::size_t i = 0; i < channel_ids.size(); ++i) {
            if (i != 0) sql += ',';
            sql += std::to_string(channel_ids[i]);
        }
        sql += SEARCH_MANY_TAIL;
        stmt = db_.prepare(sql, false);
        stmt.bind_int64(2, rows);
    }
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_text(1, phrase);

    std::vector<TextMessageBroadcast> hits;
    std::vector<uint64_t> ids;
    // The reply echoes the query: its bytes are the page's too.
    const std::size_t reserved = phrase.size() + 16;
    PageBudget heads(reserved);
    // A step that fails ends the list with the hits read so far.
    while (stmt.step()) {
        TextMessageBroadcast hit = read_hit(stmt);
        if (!heads.take_row(hit)) break;
        ids.push_back(hit.message_id);
        hits.push_back(std::move(hit));
    }
    AttachmentMap attachments = get_attachments_batch(ids);
    ReactionMap reactions = get_reactions_batch(ids);
    for (TextMessageBroadcast& m : hits) {
        if (auto it = attachments.find(m.message_id); it != attachments.end()) m.attachments = std::move(it->second);
        if (auto it = reactions.find(m.message_id); it != reactions.end()) m.reactions = std::move(it->second);
    }
    channels::drop_unsendable(hits, reserved);
    cut_to_page(hits, reserved);  // the best hits that fit one frame
    return hits;
}

}  // namespace orvane::server
