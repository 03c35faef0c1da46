// Resolving the >>id references of a set of messages: one statement per
// MAX_IN_LIST distinct ids for the whole set.
#include <unordered_map>
#include <unordered_set>

#include "common/post_refs.h"
#include "common/utf8_cut.h"
#include "server/channels/message_sql.h"
#include "server/channels/message_store.h"

namespace orvane::server {

namespace {

using message_sql::MAX_IN_LIST;

// Each resolved reference keeps at most this many bytes of its message's text, cut by utf8_prefix.
constexpr std::size_t REF_CONTENT_MAX_BYTES = 100;

// A looked-up message with its channel kept beside the ref, so the last loop can drop references
// that point into another channel.
struct Candidate {
    uint32_t channel_id = 0;
    PostRef ref;
};

}  // namespace

void MessageStore::attach_post_refs(std::span<TextMessageBroadcast> messages) {
    // parsed[i] holds message i's ids in their textual order, duplicates kept, so each message
    // gets its refs back in the order it wrote them.
    std::vector<std::vector<uint64_t>> parsed;
    parsed.reserve(messages.size());
    std::vector<uint64_t> wanted;  // the union, in order of first appearance
    std::unordered_set<uint64_t> seen;
    for (const TextMessageBroadcast& m : messages) {
        parsed.push_back(parse_post_refs(m.content));
        for (uint64_t id : parsed.back()) {
            // Only the first sighting of an id enters wanted: messages citing 5,7 and 7,9 give
            // wanted 5,7,9, one lookup per distinct id.
            if (seen.insert(id).second) wanted.push_back(id);
        }
    }
    // With no ids in any message nothing is queried and every post_refs is left as it was.
    if (wanted.empty()) return;

    std::unordered_map<uint64_t, Candidate> found;
    // One statement per chunk of at most MAX_IN_LIST ids: 1200 distinct ids give chunks of 500,
    // 500 and 200, and the first failing chunk stops the rest.
    const bool complete = message_sql::for_each_chunk(wanted, MAX_IN_LIST, [&](std::span<const uint64_t> chunk) {
        auto stmt = message_sql::prepare_in_list(
            db_,
            "SELECT m.id, m.channel_id, m.user_id, COALESCE(m.webhook_name, u.username), m.content, "
            "m.webhook_name IS NOT NULL FROM messages m JOIN users u ON u.id = m.user_id "
            "WHERE m.deleted_at IS NULL AND m.id IN (",
            chunk, "");
        if (!stmt.valid()) return false;
        while (stmt.step()) {
            Candidate c;
            c.channel_id = stmt.col_u32(1);
            c.ref.message_id = stmt.col_u64(0);
            // A row with a webhook name gets author_id 0, and its author_name is the webhook name
            // through the COALESCE.
            c.ref.author_id = stmt.col_int64(5) != 0 ? 0 : stmt.col_u32(2);
            c.ref.author_name = stmt.col_text(3);
            c.ref.content = std::string(utf8_prefix(stmt.col_text(4), REF_CONTENT_MAX_BYTES));
            found.emplace(c.ref.message_id, std::move(c));
        }
        return true;
    });
    if (!complete) return;  // a failed chunk changes no message

    for (std::size_t i = 0; i < messages.size(); ++i) {
        TextMessageBroadcast& m = messages[i];
        // Cleared before filling, so a message keeps only the refs found now; ids of removed or
        // unknown messages are skipped.
        m.post_refs.clear();
        for (uint64_t id : parsed[i]) {
            auto it = found.find(id);
            // A reference to another channel is dropped silently.
            if (it != found.end() && it->second.channel_id == m.channel_id) m.post_refs.push_back(it->second.ref);
        }
    }
}

}  // namespace orvane::server
