// The incoming-webhook listener: one accept thread on its own TCP port.
//
// Thread rules: `start` and the destructor run on the main thread; the
// destructor stops the accept thread and joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include <openssl/ssl.h>

#include "server/net/tcp_listener.h"

namespace orvane::server {

class WebhookListener {
public:
    WebhookListener() = default;
    ~WebhookListener();
    WebhookListener(const WebhookListener&) = delete;
    WebhookListener& operator=(const WebhookListener&) = delete;

    // Binds all local addresses at `port` and starts the accept thread; with
    // `tls` the listener serves HTTPS. False when the port cannot be bound.
    bool start(uint16_t port, SSL_CTX* tls);
    void stop();

    uint16_t port() const;

private:
    void accept_loop();

    TcpListener listener_;
    SSL_CTX* tls_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread accept_thread_;
};

}  // namespace orvane::server
