#include "server/integrations/push_provider.h"

#include <cstdio>
#include <utility>

#include "server/db/pass_transaction.h"

namespace orvane::server {

void push_after_commit(Database& db, PushProvider& provider, PushNotification notification) {
    after_commit(db, [&provider, n = std::move(notification)] { provider.send(n); });
}

std::unique_ptr<PushProvider> make_push_provider(bool enabled, const std::string& relay_url,
                                                 const std::string& relay_secret, const std::string& bundle_id,
                                                 Database& db) {
    const bool relay_configured = enabled && !relay_url.empty() && !relay_secret.empty() && !bundle_id.empty();
    if (enabled && !relay_configured)
        std::printf("[push] push_enabled=true but relay_url/relay_secret/bundle_id are not all set — disabling push\n");
    // The relay provider and its worker come with push delivery; until then a
    // fully configured relay also gets the provider that does nothing, and the
    // line says so rather than calling push disabled.
    if (relay_configured)
        std::printf("[push] Relay configured, but relay delivery is not available yet: no notification is sent\n");
    else
        std::printf("[push] NoOpPushProvider (push disabled on this server)\n");
    return std::make_unique<NoOpPushProvider>();
}

}  // namespace orvane::server
