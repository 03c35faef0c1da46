// The pieces of posting that stand alone: the signature's shape check,
// mention tokens, and the excerpt a reply shows of the message it answers.
// Main thread only (the lookups read the database).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/channel_records.h"
#include "common/protocol/shared_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::channels {

inline constexpr size_t MAX_MESSAGE_BYTES = POST_TEXT_MAX_BYTES;
inline constexpr size_t MAX_ENCRYPTED_BYTES = 65536;
inline constexpr size_t MAX_ATTACHMENTS = POST_ATTACHMENTS_MAX;
inline constexpr size_t MAX_MENTION_NAME_BYTES = 32;
// The message bucket's refusal where a posting request has an answer.
inline constexpr const char* SENDING_TOO_QUICKLY = "You're sending too quickly. Please wait.";

// The key of `ChannelManager::last_post_ms`: one member in one channel (its threads included).
inline uint64_t slow_mode_key(uint32_t channel_id, uint32_t user_id) { return (uint64_t{channel_id} << 32) | user_id; }

// Keeps the signature only when its key is 32 bytes, its signature 64, its
// time positive and its digests 32 bytes per attachment; otherwise clears it.
void sanitize_signature(MessageSignature& signature, size_t attachment_count);

// The mention tokens ('@' and a name, not right after a name byte), at most
// MAX_MENTION_NAME_BYTES each.
std::vector<std::string_view> mention_names(std::string_view text);

// Ids of the users the text mentions, each once, in order of first mention;
// names match case-insensitively (ASCII).
std::vector<uint32_t> resolve_mentions(Database& db, std::string_view text);

struct ReplyExcerpt {
    std::string sender_name;  // the replied-to author's user name
    std::string content;      // cut as excerpt_of cuts
};

// The excerpt of a live message of the channel; empty when there is none.
ReplyExcerpt reply_excerpt(MessageStore& messages, uint64_t reply_to_id, uint32_t channel_id);

// A text longer than 200 bytes cut on a character boundary within its first
// 197 bytes, followed by "..." (the history pages' cut).
std::string excerpt_of(std::string_view text);

// The member's right to post in the channel: SEND_MESSAGES, no text mute, the
// member gate (which sends its own notice) and SEND_MESSAGES surviving the
// channel's overrides. Every other refusal is silent.
bool may_post_in(OrvaneServer& server, ClientSession& session, uint32_t channel_id);

// Slow mode in the channel, its threads included: refuses (with its notice)
// while the member's last post there is too recent; an accepted post moves
// the stamp to `now` (ms), a refused one never does.
bool slow_mode_allows(OrvaneServer& server, ClientSession& session, uint32_t channel_id, int64_t now);

// Every string of every embed (fields included) within EMBED_STRING_MAX_BYTES;
// the reader already refused more embeds or fields than a post may carry.
bool embeds_within_limits(const std::vector<MessageEmbed>& embeds);

// Non-empty and not only ASCII white space.
bool has_visible_text(std::string_view text);

}  // namespace orvane::server::channels
