// Start-up and main-loop steps of incoming webhooks, and one delivery.
#include "server/integrations/webhook_server.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/crypto/hash.h"
#include "common/crypto/password_hash.h"
#include "common/crypto/random.h"
#include "common/crypto/wipe.h"
#include "common/protocol/message_type.h"
#include "common/protocol/shared_records.h"
#include "server/auth/account_store.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/db/pass_transaction.h"
#include "server/integrations/webhook_store.h"
#include "server/net/connection_manager.h"

namespace orvane::server {

namespace integrations {

namespace {

// The name under which the author account is looked up and, when it is absent, created.
constexpr std::string_view WEBHOOK_ACCOUNT = "[webhooks]";
// Compared against the byte size: 4000 bytes pass, 4001 are refused with 400.
constexpr std::size_t MAX_CONTENT_BYTES = 4000;
constexpr std::size_t MAX_DISPLAY_NAME_BYTES = 32;

// True for an empty view as well, so empty content is refused just like whitespace-only content;
// only the six ASCII whitespace characters count.
bool blank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
    return true;
}

// A password hash of 32 random bytes that are never kept, so the account
// cannot be logged in to.
std::string unknowable_password_hash() {
    std::array<uint8_t, 32> secret{};
    crypto::random_bytes(secret.data(), secret.size());
    // The hex digest of the random bytes is the password that gets hashed; both the raw bytes and
    // the hex are wiped, so only the salted hash leaves.
    std::string hex = crypto::sha256_hex(std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
    crypto::secure_wipe(secret.data(), secret.size());
    std::string hash = crypto::hash_password(hex);
    crypto::secure_wipe(hex);
    return hash;
}

}  // namespace

uint32_t ensure_webhook_user(OrvaneServer& server) {
    // The cached id is returned without a database read; 0 means not known yet.
    if (server.webhook_user_id != 0) return server.webhook_user_id;
    const accounts::Lookup<uint32_t> found = accounts::find_by_name(*server.db, WEBHOOK_ACCOUNT);
    if (found.row) return server.webhook_user_id = *found.row;
    const accounts::Created made =
        accounts::insert_disabled_account(*server.db, WEBHOOK_ACCOUNT, unknowable_password_hash(), now_ms());
    // A failed insert is not cached, so the next delivery tries the lookup and insert again.
    if (made.outcome != accounts::Write::Ran) return 0;
    server.webhook_user_id = made.user_id;
    // A lost batch takes the row back: the id must not outlive it.
    after_batch_settles(*server.db, [&server, id = made.user_id](bool kept) {
        if (!kept && server.webhook_user_id == id) server.webhook_user_id = 0;
    });
    return made.user_id;
}

WebhookListener::Result handle_webhook_delivery(OrvaneServer& server, const WebhookListener::Delivery& delivery) {
    const IncomingLookup hook = find_incoming_webhook(*server.db, delivery.webhook_id);
    // A database failure is kept apart from a missing row: 500 rather than 404.
    if (hook.failed) return {500, "database error"};
    if (!hook.row) return {404, "unknown webhook"};
    // The stored value is the SHA-256 hex of the token, so the sent token is hashed and compared
    // in constant time.
    if (!crypto::constant_time_compare(crypto::sha256_hex(delivery.token), hook.row->token_hash))
        return {401, "invalid token"};
    // Spent only after the token: a wrong guess cannot silence the webhook.
    if (!server.rate_limiter->allow(Rate::Webhook, std::to_string(delivery.webhook_id)))
        return {429, "rate limited"};
    if (blank(delivery.content)) return {400, "content is empty"};
    if (delivery.content.size() > MAX_CONTENT_BYTES) return {400, "content is longer than 4000 bytes"};
    const uint32_t channel_id = hook.row->channel_id;
    // An encrypted channel is refused with the same text as a deleted one.
    if (!server.channels->channel_exists(channel_id) || server.channels->is_encrypted(channel_id))
        return {404, "channel no longer exists"};

    // Cut on bytes, as the stored name and the broadcast both take it.
    std::string name = delivery.username.empty() ? hook.row->name : delivery.username;
    if (name.size() > MAX_DISPLAY_NAME_BYTES) name.resize(MAX_DISPLAY_NAME_BYTES);

    // The author account is only made here, after every refusal, so a refused post never creates
    // it.
    const uint32_t author = ensure_webhook_user(server);
    if (author == 0) return {500, "webhook user unavailable"};
    const int64_t now = now_ms();
    const uint64_t message_id = server.messages->store_message(channel_id, author, delivery.content, now, 0, 0, 0, "");
    // A message id of 0 means nothing was stored.
    if (message_id == 0) return {500, "could not store message"};
    (void)server.messages->set_webhook_name(message_id, name);
    (void)mark_webhook_used(*server.db, delivery.webhook_id, now);

    TextMessageBroadcast post;
    post.message_id = message_id;
    post.channel_id = channel_id;
    post.sender_id = author;
    post.sender_name = std::move(name);
    post.content = delivery.content;
    post.timestamp = now;
    post.is_webhook = true;
    to_channel(server, channel_id, MessageType::TextMessageBroadcast, post);
    return {204, ""};
}

void answer_webhook_delivery(OrvaneServer& server, const WebhookListener::Delivery& delivery,
                             WebhookListener::Answer answer) {
    WebhookListener::Result result = handle_webhook_delivery(server, delivery);
    // Any refusal wrote nothing, so it is answered at once.
    if (result.status != 204) return answer(std::move(result));
    // The answer moves into the callback. A kept batch gets the 204; a lost one gets 500, the same
    // as the Answer's own reply when dropped uncalled.
    after_batch_settles(*server.db, [answer = std::move(answer), result = std::move(result)](bool kept) {
        answer(kept ? result : WebhookListener::Result{500, "could not store message"});
    });
}

}  // namespace integrations

// A webhook_port of 0 leaves webhooks off and webhook_listener unchanged.
void OrvaneServer::start_webhook_listener() {
    if (config.webhook_port == 0) return;
    // The listener shares the main listener's TLS context; a null context means plain HTTP.
    SSL_CTX* tls = connections->listener().tls_context();
    // Any earlier listener is destroyed, and so stopped, before the new one binds.
    webhook_listener.reset();
    auto listener = std::make_unique<WebhookListener>();
    // A queued post ends the main loop's wait; the listener stops before
    // `connections` goes.
    if (!listener->start(config.webhook_port, tls, [c = connections.get()] { c->wake(); })) {
        std::fprintf(stderr, "[Webhooks] Could not bind port %u; webhooks disabled\n",
                     static_cast<unsigned>(config.webhook_port));
        // On failure webhook_listener stays null, so drain_webhooks does nothing.
        return;
    }
    webhook_tls = tls != nullptr;
    webhook_listener = std::move(listener);
    std::printf("[Webhooks] Listening on port %u (%s)\n", static_cast<unsigned>(config.webhook_port),
                webhook_tls ? "HTTPS" : "HTTP, no TLS");
}

void OrvaneServer::drain_webhooks() {
    if (!webhook_listener) return;
    // Each queued delivery is answered through answer_webhook_delivery, which may keep its Answer
    // until the batch settles.
    webhook_listener->drain([this](const WebhookListener::Delivery& delivery, WebhookListener::Answer answer) {
        integrations::answer_webhook_delivery(*this, delivery, std::move(answer));
    });
}

}  // namespace orvane::server
