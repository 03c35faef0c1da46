// The push-notification sink for members who are offline. Made once at
// start-up by make_push_provider; its destructor stops any worker it runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "server/core/server_fwd.h"

namespace orvane::server {

struct PushNotification {
    uint32_t user_id = 0;  // recipient
    std::string title;
    std::string body;
    std::string category;     // "mention", "dm", "call", ...
    uint64_t channel_id = 0;  // channel or direct conversation; 0 = none
    uint32_t badge = 0;
    std::map<std::string, std::string> data;  // values in decimal where they are ids
};

class PushProvider {
public:
    virtual ~PushProvider() = default;
    virtual void send(const PushNotification& notification) = 0;
    // Whether notifications can reach members' devices: what the server's
    // capabilities tell clients.
    virtual bool reaches_relay() const { return false; }
};

// Drops every notification: push is off on this server.
class NoOpPushProvider final : public PushProvider {
public:
    void send(const PushNotification&) override {}
};

// Hands `notification` to `provider` once the pass's writes are durable
// (after_commit, pass_transaction.h): nobody is woken for what a rolled-back
// pass took back. `provider` must outlive the pass.
void push_after_commit(Database& db, PushProvider& provider, PushNotification notification);

// The relay provider when push is enabled, the relay URL, secret and bundle
// id are all set and the URL may carry the secret (relay_push_provider.h);
// otherwise the one that drops everything. The start's lines say which and why.
std::unique_ptr<PushProvider> make_push_provider(bool enabled, const std::string& relay_url,
                                                 const std::string& relay_secret, const std::string& bundle_id,
                                                 Database& db);

}  // namespace orvane::server
