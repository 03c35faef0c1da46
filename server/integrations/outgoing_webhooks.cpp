/*
 * Builds and sends the signed POST that tells outgoing webhooks about a new channel message.
 * payload_json lays out a MessageEvent as one flat JSON object, escaping its string members
 * through json_escape, and request_headers stamps that body with the firing time and an HMAC over
 * "time.body". fire_outgoing_webhooks reads the channel's targets inside the caller's batch,
 * defers the sending with after_commit, and submits one job per target to the webhook pool. Each
 * job's HTTP status travels through a shared int to record_outgoing_webhook_result, which updates
 * the delivery record.
 */
#include "server/integrations/outgoing_webhooks.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "common/clock.h"
#include "common/crypto/hash.h"
#include "common/work_pool.h"
#include "server/core/orvane_server.h"
#include "server/db/pass_transaction.h"
#include "server/integrations/webhook_store.h"
#include "server/media/http_client.h"

namespace orvane::server {

namespace outgoing_webhook {

namespace {

// One member of the payload: a JSON string when `quoted`, a number otherwise.
struct JsonField {
    std::string_view key;
    std::string value;
    bool quoted;
};

}  // namespace

std::string json_escape(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    // The eight spare bytes only cover a few escapes; longer output just makes the string grow.
    out.reserve(text.size() + 8);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += HEX[c >> 4];
                    out += HEX[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

std::string payload_json(const MessageEvent& e) {
    const JsonField fields[] = {
        {"event", "message_create", true},
        {"webhook_id", std::to_string(e.webhook_id), false},
        {"channel_id", std::to_string(e.channel_id), false},
        {"channel_name", e.channel_name, true},
        {"message_id", std::to_string(e.message_id), false},
        {"author_id", std::to_string(e.author_id), false},
        {"author", e.author, true},
        {"content", e.content, true},
        {"timestamp", std::to_string(e.timestamp), false},
        {"attachments", std::to_string(e.attachments), false},
    };
    std::string out = "{";
    for (const JsonField& field : fields) {
        // Anything past the opening brace means a member is already written, so every member but
        // the first gets a leading comma.
        if (out.size() > 1) out += ',';
        out += '"';
        out += field.key;
        out += "\":";
        if (field.quoted) {
            out += '"';
            out += json_escape(field.value);
            out += '"';
        } else {
            // Unquoted values all come from std::to_string of integers, so each is already a valid
            // JSON number.
            out += field.value;
        }
    }
    out += '}';
    return out;
}

std::string signature(std::string_view secret, std::string_view timestamp, std::string_view body) {
    std::string message;
    message.reserve(timestamp.size() + 1 + body.size());
    message += timestamp;
    message += '.';
    message += body;
    // With stamp "123" and body "{}" the signed message is "123.{}".
    return "sha256=" + crypto::hmac_sha256_hex(secret, message);
}

std::vector<std::string> request_headers(std::string_view secret, int64_t timestamp_ms, std::string_view body) {
    // The same string goes into the timestamp header and the signed message, so a receiver can
    // rebuild the message from the header.
    const std::string stamp = std::to_string(timestamp_ms);
    return {"Content-Type: application/json", "X-Mivra-Event: message_create", "X-Mivra-Timestamp: " + stamp,
            "X-Mivra-Signature: " + signature(secret, stamp, body)};
}

}  // namespace outgoing_webhook

namespace integrations {

void fire_outgoing_webhooks(OrvaneServer& server, uint32_t channel_id, uint64_t message_id, uint32_t author_id,
                            const std::string& author_name, const std::string& text, int64_t time_ms,
                            uint32_t attachment_count) {
    // Without a webhook pool nothing is read, sent or recorded.
    if (!server.webhook_pool) return;
    // Read inside the poster's batch: after the commit the read would start a
    // transaction of its own for every post, most often to find nothing.
    std::vector<OutgoingTarget> targets = outgoing_targets(*server.db, channel_id, OUTGOING_MAX_FAILURES);
    if (targets.empty()) return;
    // The name and text are copied into the closure because the caller's strings may be gone by
    // the time the commit runs; server is held by reference and must outlive the commit.
    after_commit(*server.db, [&server, targets = std::move(targets), channel_id, message_id, author_id, author_name,
                              text, time_ms, attachment_count]() mutable {
        const bool allow_private = server.config.outgoing_webhook_allow_private;
        for (OutgoingTarget& target : targets) {
            // Each target is used only once, so its channel name and URL are moved out rather than
            // copied.
            outgoing_webhook::MessageEvent event{target.id,   channel_id, std::move(target.channel_name),
                                                 message_id,  author_id,  author_name,
                                                 text,        time_ms,    attachment_count};
            std::string body = outgoing_webhook::payload_json(event);
            // Signed at firing time, so a receiver can refuse stale replays.
            std::vector<std::string> headers = outgoing_webhook::request_headers(target.secret, now_ms(), body);
            // Shared by the job, which writes the status, and the completion, which records it; it
            // starts as -1, the value that counts as not sent.
            auto result = std::make_shared<int>(-1);
            // The stopping flag is passed by address, so the POST reads the flag's current value
            // and not a copy taken at submit time.
            const bool queued = server.webhook_pool->submit(
                [result, url = std::move(target.url), body = std::move(body), headers = std::move(headers),
                 allow_private, stopping = &server.stopping] {
                    *result = link_preview::http_post_json(url, body, headers, allow_private, *stopping);
                },
                [&server, result, id = target.id] { record_outgoing_webhook_result(server, id, *result); });
            // Beyond the pool's bound the message is dropped, not queued.
            if (!queued) record_outgoing_webhook_result(server, target.id, -1);
        }
    });
}

void record_outgoing_webhook_result(OrvaneServer& server, uint32_t webhook_id, int status) {
    // Only 200 to 299 count: 204 succeeds, while 301 and -1 are failures.
    const bool success = status >= 200 && status <= 299;
    // When record_delivery returns false, no failure line is logged either.
    if (!record_delivery(*server.db, webhook_id, status, success, now_ms())) return;
    if (!success) std::printf("[Webhook] Outgoing webhook #%u delivery failed (status %d)\n", webhook_id, status);
}

}  // namespace integrations
}  // namespace orvane::server
