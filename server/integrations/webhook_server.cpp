// Start-up and main-loop steps of incoming webhooks.
#include <cstdio>

#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/integrations/webhook_listener.h"

namespace orvane::server {

void OrvaneServer::start_webhook_listener() {
    if (config.webhook_port == 0) return;
    SSL_CTX* tls = connections->listener().tls_context();
    auto listener = std::make_unique<WebhookListener>();
    if (!listener->start(config.webhook_port, tls)) {
        std::fprintf(stderr, "[Webhooks] Could not bind port %u; webhooks disabled\n",
                     static_cast<unsigned>(config.webhook_port));
        return;
    }
    webhook_tls = tls != nullptr;
    webhook_listener = std::move(listener);
    // The listener does not serve posts yet: it says so instead of naming a
    // protocol it does not speak.
    std::printf("[Webhooks] Port %u bound; webhook posts are not accepted yet (each connection is closed)\n",
                static_cast<unsigned>(config.webhook_port));
}

void OrvaneServer::drain_webhooks() {
    // Deliveries are queued by the listener once it answers webhook posts.
}

}  // namespace orvane::server
