// Webhook management: create, list and delete. Only managers see the list,
// and a token is shown once, in its creation answer.
#include "server/integrations/webhook_handlers.h"

#include <array>
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/crypto/hash.h"
#include "common/crypto/random.h"
#include "common/crypto/wipe.h"
#include "common/protocol/webhook_records.h"
#include "server/auth/rights.h"
#include "server/channels/channel_access.h"
#include "server/channels/channel_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/integrations/webhook_listener.h"
#include "server/integrations/webhook_store.h"
#include "server/media/url_screen.h"
#include "server/net/client_session.h"

namespace orvane::server {

namespace integrations {

namespace {

constexpr std::size_t MAX_NAME_BYTES = 32;
// Each create and delete writes and is audited: managers share the
// moderation bucket of role and ban changes.
constexpr const char* TOO_FAST = "Too many changes. Please wait.";

// The hex SHA-256 of 32 fresh random bytes; the bytes are wiped at once.
std::string new_token() {
    std::array<uint8_t, 32> raw{};
    crypto::random_bytes(raw.data(), raw.size());
    std::string token = crypto::sha256_hex(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    crypto::secure_wipe(raw.data(), raw.size());
    return token;
}

// The creator must see the channel: reading it for an outgoing webhook,
// posting to it for an incoming one. Unknown, encrypted, voice and unseen
// channels get one answer, so a private channel's existence stays hidden.
bool channel_takes_webhook(OrvaneServer& server, const ClientSession& session, uint32_t channel_id, bool outgoing) {
    if (!server.channels->channel_exists(channel_id) || server.channels->is_encrypted(channel_id)) return false;
    if (server.channels->get_channel_type(channel_id) == ChannelType::Voice) return false;
    return channels::require_channel_access(server, session, channel_id, outgoing ? READ_HISTORY : SEND_MESSAGES);
}

// Scheme and host only: paths and queries of webhook URLs often hold secrets,
// so the audit log never gets them.
std::string audit_target(const std::string& name, const std::string& url) {
    link_preview::UrlParts parts;
    if (!link_preview::parse_url(url, parts)) return name;
    return name + " -> " + parts.scheme + "://" + parts.host;
}

std::string refusal(OrvaneServer& server, const ClientSession& session, const WebhookCreateRequest& request) {
    if (!auth::has_server_right(server, session.user_id, MANAGE_WEBHOOKS))
        return "You don't have permission to manage webhooks";
    if (request.name.empty() || request.name.size() > MAX_NAME_BYTES) return "Webhook name must be 1-32 characters";
    if (!channel_takes_webhook(server, session, request.channel_id, !request.url.empty()))
        return "Webhooks need a text channel (not voice or encrypted)";
    if (!request.url.empty() && !link_preview::is_http_url(request.url))
        return "The URL must be a valid http:// or https:// URL";
    if (!server.rate_limiter->allow(Rate::Moderation, std::to_string(session.user_id))) return TOO_FAST;
    return {};
}

}  // namespace

void send_webhook_list(OrvaneServer& server, ClientSession& session) {
    WebhookListResponse list;
    list.webhooks = list_webhooks(*server.db);
    list.listener_running = server.webhook_listener && server.webhook_listener->running();
    list.listener_port = server.config.webhook_port;
    list.listener_tls = server.webhook_tls;
    reply(server, session, MessageType::WebhookListResponse, list);
}

}  // namespace integrations

void OrvaneServer::handle_webhook_create(ClientSession& session, BinaryReader& reader) {
    WebhookCreateRequest request;
    if (!deserialize(reader, request)) return;
    WebhookCreateResponse answer;
    answer.message = integrations::refusal(*this, session, request);
    if (!answer.message.empty()) return reply(*this, session, MessageType::WebhookCreateResponse, answer);

    const bool outgoing = !request.url.empty();
    std::string token = integrations::new_token();
    integrations::NewWebhook row{request.channel_id, request.name, outgoing ? "" : crypto::sha256_hex(token),
                                 session.user_id,    now_ms(),     request.url,
                                 outgoing ? token : ""};
    const uint32_t id = integrations::insert_webhook(*db, row);
    crypto::secure_wipe(row.secret);
    if (id == 0) {
        crypto::secure_wipe(token);
        answer.message = "Database error";
        return reply(*this, session, MessageType::WebhookCreateResponse, answer);
    }
    answer.success = true;
    answer.webhook = {id, request.channel_id, request.name, session.user_id, session.username,
                      static_cast<uint64_t>(row.created_at), 0, request.url, 0, 0};
    answer.token = std::move(token);
    log_audit(session.user_id, session.username, outgoing ? "webhook_create_outgoing" : "webhook_create", "webhook",
              id, outgoing ? integrations::audit_target(request.name, request.url) : request.name, "");
    reply(*this, session, MessageType::WebhookCreateResponse, answer);
    crypto::secure_wipe(answer.token);
}

void OrvaneServer::handle_webhook_list(ClientSession& session, BinaryReader&) {
    if (!auth::has_server_right(*this, session.user_id, MANAGE_WEBHOOKS)) return;
    integrations::send_webhook_list(*this, session);
}

// The route holds MANAGE_WEBHOOKS.
void OrvaneServer::handle_webhook_delete(ClientSession& session, BinaryReader& reader) {
    WebhookDeleteRequest request;
    if (!deserialize(reader, request)) return;
    // A refused or failed delete shows in the list that answers it.
    if (rate_limiter->allow(Rate::Moderation, std::to_string(session.user_id))) {
        (void)integrations::delete_webhook(*db, request.id);
        log_audit(session.user_id, session.username, "webhook_delete", "webhook", request.id, "", "");
    }
    integrations::send_webhook_list(*this, session);
}

}  // namespace orvane::server
