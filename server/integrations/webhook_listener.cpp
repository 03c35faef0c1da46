#include "server/integrations/webhook_listener.h"

#include <poll.h>

namespace orvane::server {

WebhookListener::~WebhookListener() { stop(); }

bool WebhookListener::start(uint16_t port, SSL_CTX* tls) {
    stop();
    // The caller words the failure: the start-up line names the webhook port.
    if (listener_.open_quietly(port, 16).has_value()) return false;
    tls_ = tls;
    stop_ = false;
    accept_thread_ = std::thread([this] { accept_loop(); });
    return true;
}

void WebhookListener::stop() {
    stop_ = true;
    if (accept_thread_.joinable()) accept_thread_.join();
    listener_.close();
}

uint16_t WebhookListener::port() const { return listener_.local_port(); }

void WebhookListener::accept_loop() {
    // Polls with a time-out so that stop() is seen within 200 ms.
    while (!stop_) {
        pollfd p{listener_.socket(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        sockaddr_in peer{};
        const SocketHandle fd = listener_.accept(peer);
        // Delivery of webhook posts comes with the webhook handlers; until
        // then a connection is closed at once rather than left hanging.
        if (fd != INVALID_SOCKET_HANDLE) close_socket(fd);
    }
}

}  // namespace orvane::server
