/*
 * Holds the standalone posting checks: signature shape, mention extraction and lookup, reply
 * excerpts, embed size limits, the visible-text test, slow mode and posting rights. Most functions
 * work only on their arguments. resolve_mentions and reply_excerpt read the database.
 * slow_mode_allows reads ChannelManager::last_post_ms and writes it only when it allows the post.
 * may_post_in is the only check that can lead to a notice from the member gate.
 */
#include "server/channels/posting_rules.h"

#include <algorithm>
#include <string>

#include "server/admin/member_gate.h"
#include "server/auth/account_store.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_sql.h"
#include "server/channels/message_store.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/db/database.h"
#include "server/net/client_session.h"

namespace orvane::server::channels {

namespace {

// Only ASCII letters, digits and underscore count, so a mention ends at the first byte of any
// non-ASCII character.
bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// These six ASCII white-space bytes are the only invisible ones; every other byte, non-ASCII
// included, counts as visible text.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

void sanitize_signature(MessageSignature& s, size_t attachment_count) {
    // The digest field scales with attachments: with 2 attachments it must be exactly 64 bytes,
    // and with none it must be empty.
    const bool keep = s.public_key.size() == 32 && s.signature.size() == 64 && s.signed_at > 0 &&
                      s.attachment_sha256.size() == 32 * attachment_count;
    // A failing signature is replaced by a default-constructed one; the caller is never told
    // whether it was kept.
    if (!keep) s = MessageSignature{};
}

std::vector<std::string_view> mention_names(std::string_view text) {
    std::vector<std::string_view> names;
    for (size_t i = 0; i < text.size(); ++i) {
        // An '@' preceded by a name byte, as in "a@b", starts no token; an '@' at position 0
        // always may.
        if (text[i] != '@' || (i > 0 && is_name_byte(text[i - 1]))) continue;
        size_t end = i + 1;
        while (end < text.size() && is_name_byte(text[end])) ++end;
        // The scan still runs to the name's true end, and those bytes are not '@', so nothing past
        // the cap becomes a token. For example, 40 name bytes give one 32-byte token. A lone '@'
        // gives length 0 and no token.
        const size_t length = std::min(end - i - 1, MAX_MENTION_NAME_BYTES);
        if (length > 0) names.push_back(text.substr(i + 1, length));
    }
    return names;
}

std::vector<uint32_t> resolve_mentions(Database& db, std::string_view text) {
    std::vector<uint32_t> ids;
    for (std::string_view name : mention_names(text)) {
        const uint32_t id = accounts::id_by_name_nocase(db, name);
        // An id of 0 means no account matched, and the name is dropped; a later name resolving to
        // an id already listed adds nothing.
        if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

// The view is copied into a std::string because message_sql::reply_excerpt takes one.
std::string excerpt_of(std::string_view text) { return message_sql::reply_excerpt(std::string(text)); }

ReplyExcerpt reply_excerpt(MessageStore& messages, uint64_t reply_to_id, uint32_t channel_id) {
    const std::optional<MessageStore::AuthoredText> text = messages.get_live_text(reply_to_id, channel_id);
    // A message that get_live_text does not return yields both fields empty.
    if (!text) return {};
    return {text->author_name, excerpt_of(text->content)};
}

bool embeds_within_limits(const std::vector<MessageEmbed>& embeds) {
    // A string of exactly EMBED_STRING_MAX_BYTES fits; the first oversized string anywhere fails
    // the whole list.
    auto fits = [](const std::string& s) { return s.size() <= EMBED_STRING_MAX_BYTES; };
    for (const MessageEmbed& e : embeds) {
        if (!fits(e.text_1) || !fits(e.text_2) || !fits(e.text_3) || !fits(e.text_4)) return false;
        for (const EmbedField& f : e.fields)
            if (!fits(f.text_1) || !fits(f.text_2)) return false;
    }
    return true;
}

bool has_visible_text(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !is_ascii_space(c); });
}

bool slow_mode_allows(OrvaneServer& server, ClientSession& session, uint32_t channel_id, int64_t now) {
    const uint32_t seconds = admin::slow_mode_sec_for(server, session.user_id, channel_id);
    // A slow-mode setting of 0 seconds turns the check off, and no stamp is written.
    if (seconds == 0) return true;
    // The seconds are widened to 64 bits before being scaled to milliseconds, so the product
    // cannot overflow 32 bits.
    const int64_t interval = int64_t{seconds} * 1000;
    const uint64_t key = slow_mode_key(channel_id, session.user_id);
    const auto last = server.channels->last_post_ms.find(key);
    // A member with no stamp in this channel is allowed and stamped below.
    if (last != server.channels->last_post_ms.end() && now - last->second < interval) {
        // The remaining wait rounds up to whole seconds: with a 10 s interval and a post 2,500 ms
        // ago, (10000 - 2500 + 999) / 1000 gives 8.
        const int64_t wait = (interval - (now - last->second) + 999) / 1000;
        notice(server, session, "Slow mode active. Wait " + std::to_string(wait) + " more seconds.");
        return false;
    }
    server.channels->last_post_ms[key] = now;
    return true;
}

bool may_post_in(OrvaneServer& server, ClientSession& session, uint32_t channel_id) {
    const uint32_t user = session.user_id;
    // The server right and the text mute are checked before the member gate, so a member refused
    // here gets no gate notice.
    if (!auth::has_server_right(server, user, SEND_MESSAGES) || server.roles->is_text_muted(user)) return false;
    if (!admin::check_posting(server, session)) return false;
    return auth::has_channel_right(server, user, channel_id, SEND_MESSAGES);
}

}  // namespace orvane::server::channels
