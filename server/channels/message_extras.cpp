// Page extras: attachments, reaction summaries and signatures for a whole page
// in four batched statements (the files read from the media store), plus the
// single-message readers.
#include <algorithm>
#include <limits>
#include <utility>

#include "server/channels/message_sql.h"
#include "server/channels/message_store.h"
#include "server/media/media_store_attachments.h"

namespace orvane::server {

namespace {

using message_sql::as_i64;
using message_sql::MAX_IN_LIST;
using message_sql::read_in_chunks;
using message_sql::read_signature;

// Rows arrive ordered by emoji then time, so the match is the last entry; the
// search only guards against any other order.
void add_reaction_row(std::vector<ReactionInfo>& entries, std::string emoji_id, uint32_t user_id) {
    auto it = entries.rbegin();
    while (it != entries.rend() && it->emoji_id != emoji_id) ++it;
    ReactionInfo* entry = nullptr;
    if (it != entries.rend()) {
        entry = &*it;
    } else {
        entry = &entries.emplace_back();
        entry->emoji_id = std::move(emoji_id);
    }
    // Each row adds one user to its emoji's entry; for example, three rows for the same emoji give
    // user_ids of three and a count of 3, with users in row order.
    entry->user_ids.push_back(user_id);
    // The wire count is 16 bits; the user list stays whole.
    entry->count = static_cast<uint16_t>(
        std::min<std::size_t>(entry->user_ids.size(), std::numeric_limits<uint16_t>::max()));
}

}  // namespace

// Three batched reads keyed by the page's ids fill attachments, reactions and signatures in place,
// then attach_post_refs runs on the finished page; an empty page returns before any statement
// runs.
void MessageStore::attach_page_extras(std::vector<TextMessageBroadcast>& page) {
    if (page.empty()) return;
    std::vector<uint64_t> ids;
    ids.reserve(page.size());
    for (const TextMessageBroadcast& m : page) ids.push_back(m.message_id);

    AttachmentMap attachments = get_attachments_batch(ids);
    ReactionMap reactions = get_reactions_batch(ids);
    SignatureMap signatures = get_signatures_batch(ids);
    // A message with no row in a map keeps that field as it came from the page row.
    for (TextMessageBroadcast& m : page) {
        if (auto it = attachments.find(m.message_id); it != attachments.end()) m.attachments = std::move(it->second);
        if (auto it = reactions.find(m.message_id); it != reactions.end()) m.reactions = std::move(it->second);
        if (auto it = signatures.find(m.message_id); it != signatures.end()) m.signature = std::move(it->second);
    }
    attach_post_refs(page);
}

MessageStore::AttachmentMap MessageStore::get_attachments_batch(const std::vector<uint64_t>& message_ids) {
    std::vector<media::AttachmentLink> links;
    // read_in_chunks splits the ids into IN lists of at most MAX_IN_LIST, so a long page runs
    // several queries; ordering by message then link id keeps each message's attachments in the
    // order they were linked before media::attachments_of resolves them.
    read_in_chunks(db_, "SELECT message_id, media_id FROM message_attachments WHERE message_id IN (", message_ids,
                   " ORDER BY message_id, id", MAX_IN_LIST,
                   [&](const Database::Statement& row) { links.emplace_back(row.col_u64(0), row.col_u64(1)); });
    return media::attachments_of(db_, links);
}

MessageStore::ReactionMap MessageStore::get_reactions_batch(const std::vector<uint64_t>& message_ids) {
    ReactionMap out;
    // Only live reactions count; ordering by message, emoji, created_at and id groups each emoji's
    // rows together, as add_reaction_row's back search expects, and lists users in the order they
    // reacted.
    read_in_chunks(db_, "SELECT message_id, emoji_id, user_id FROM message_reactions "
                        "WHERE removed_at IS NULL AND message_id IN (",
                   message_ids, " ORDER BY message_id, emoji_id, created_at, id", MAX_IN_LIST,
                   [&](const Database::Statement& row) {
                       add_reaction_row(out[row.col_u64(0)], row.col_text(1),
                                        row.col_u32(2));
                   });
    return out;
}

MessageStore::SignatureMap MessageStore::get_signatures_batch(const std::vector<uint64_t>& message_ids) {
    SignatureMap out;
    // No ordering suffix; the map is assigned, so a later row for the same message replaces an
    // earlier one, and the signature columns start at index 1.
    read_in_chunks(db_, "SELECT message_id, public_key, signature, signed_at, attachment_sha256 "
                        "FROM message_signatures WHERE message_id IN (",
                   message_ids, "", MAX_IN_LIST, [&](const Database::Statement& row) {
                       out[row.col_u64(0)] = read_signature(row, 1);
                   });
    return out;
}

// Links are tagged with this one message id so the batch resolver can be reused, and the result is
// taken from its entry.
std::vector<AttachmentInfo> MessageStore::get_attachments(uint64_t message_id) {
    auto stmt = db_.prepare("SELECT media_id FROM message_attachments WHERE message_id = ? ORDER BY id");
    stmt.bind_int64(1, as_i64(message_id));
    std::vector<media::AttachmentLink> links;
    while (stmt.step()) links.emplace_back(message_id, stmt.col_u64(0));
    auto found = media::attachments_of(db_, links);
    return std::move(found[message_id]);
}

// Counts only the linked ids that media::size_attachments returns, so a link whose media it does
// not report is not counted; the edit handler passes this count to sanitize_signature.
std::size_t MessageStore::count_attachments(uint64_t message_id) {
    auto stmt = db_.prepare("SELECT media_id FROM message_attachments WHERE message_id = ?");
    stmt.bind_int64(1, as_i64(message_id));
    std::vector<uint64_t> ids;
    while (stmt.step()) ids.push_back(stmt.col_u64(0));
    const auto files = media::size_attachments(db_, ids);
    return static_cast<std::size_t>(
        std::count_if(ids.begin(), ids.end(), [&](uint64_t id) { return files.contains(id); }));
}

// The single-message form of get_reactions_batch, with the same live filter and order.
std::vector<ReactionInfo> MessageStore::get_reactions(uint64_t message_id) {
    auto stmt = db_.prepare(
        "SELECT emoji_id, user_id FROM message_reactions WHERE message_id = ? AND removed_at IS NULL "
        "ORDER BY emoji_id, created_at, id");
    stmt.bind_int64(1, as_i64(message_id));
    std::vector<ReactionInfo> out;
    while (stmt.step()) add_reaction_row(out, stmt.col_text(0), stmt.col_u32(1));
    return out;
}

}  // namespace orvane::server
