/*
 * Chooses the push provider at start-up and defers sends until the pass commits.
 * make_push_provider falls back to the provider that drops everything when push is enabled but a
 * relay setting is missing or the URL scheme is refused, and it prints a line on standard error
 * either way. push_after_commit puts the send on the database's after-commit list.
 */
#include "server/integrations/push_provider.h"

#include <cstdio>
#include <utility>

#include "server/db/pass_transaction.h"
#include "server/integrations/relay_push_provider.h"

namespace orvane::server {

void push_after_commit(Database& db, PushProvider& provider, PushNotification notification) {
    // The notification is moved into the callback, so it lives until the commit runs. provider is
    // captured by reference, not copied.
    after_commit(db, [&provider, n = std::move(notification)] { provider.send(n); });
}

std::unique_ptr<PushProvider> make_push_provider(bool enabled, const std::string& relay_url,
                                                 const std::string& relay_secret, const std::string& bundle_id,
                                                 Database& db) {
    bool relay = enabled && !relay_url.empty() && !relay_secret.empty() && !bundle_id.empty();
    if (enabled && !relay)
        std::fprintf(stderr,
                     "[push] push_enabled=true but relay_url/relay_secret/bundle_id are not all set — disabling push\n");
    if (relay && !relay_url_acceptable(relay_url)) {
        // Plain http would hand the relay secret to anyone on the path.
        std::fprintf(stderr,
                     "[push] push_relay_url must be https (plain http only to a loopback host) — disabling push\n");
        relay = false;
    }
    if (relay) {
        std::printf("[push] RelayPushProvider enabled (bundle=%s, relay=%s)\n", bundle_id.c_str(), relay_url.c_str());
        return std::make_unique<RelayPushProvider>(relay_url, relay_secret, bundle_id, db);
    }
    std::printf("[push] NoOpPushProvider (push disabled on this server)\n");
    return std::make_unique<NoOpPushProvider>();
}

}  // namespace orvane::server
