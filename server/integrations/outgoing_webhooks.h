// Outgoing webhooks: every plain channel message as a signed JSON POST to
// each outgoing webhook of its channel. Callers hand the firing over after
// the commit (after_commit, pass_transaction.h), so a post that was rolled
// back is sent nowhere. The POSTs run on the webhook pool; their results are
// recorded on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/server_fwd.h"

namespace orvane::server {

// The wire format receivers verify; pure, any thread.
namespace outgoing_webhook {

struct MessageEvent {
    uint32_t webhook_id = 0;
    uint32_t channel_id = 0;
    std::string channel_name;
    uint64_t message_id = 0;
    uint32_t author_id = 0;
    std::string author;
    std::string content;
    int64_t timestamp = 0;  // the message's time, ms
    uint32_t attachments = 0;
};

// One "message_create" object without white space, members in a fixed order.
std::string payload_json(const MessageEvent& event);

// The body of a JSON string (no quotes), byte by byte: bytes above 0x7F pass
// unchanged, so UTF-8 is kept as it is and never checked.
std::string json_escape(std::string_view text);

// "sha256=" + hex HMAC-SHA256 keyed by the secret over timestamp "." body.
std::string signature(std::string_view secret, std::string_view timestamp, std::string_view body);

// Content-Type, X-Mivra-Event, X-Mivra-Timestamp, X-Mivra-Signature, in that
// order, each without a line end.
std::vector<std::string> request_headers(std::string_view secret, int64_t timestamp_ms, std::string_view body);

}  // namespace outgoing_webhook

namespace integrations {

// From this many failures since its last success a webhook is posted to no more.
inline constexpr int OUTGOING_MAX_FAILURES = 50;

// One POST per outgoing webhook of the channel that has not failed too often,
// handed to the webhook pool once the caller's pass commits (at once outside
// a batch); a job the pool refuses counts as failed (-1) at once. Main
// thread; returns without waiting for any receiver.
void fire_outgoing_webhooks(OrvaneServer& server, uint32_t channel_id, uint64_t message_id, uint32_t author_id,
                            const std::string& author_name, const std::string& text, int64_t time_ms,
                            uint32_t attachment_count);

// A delivery's HTTP status (or -1: not sent, refused or failed): 2xx resets
// the failure count, anything else adds one and is logged. Main thread.
void record_outgoing_webhook_result(OrvaneServer& server, uint32_t webhook_id, int status);

}  // namespace integrations
}  // namespace orvane::server
