#include "server/integrations/webhook_listener.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

namespace orvane::server {

WebhookListener::~WebhookListener() { stop(); }

bool WebhookListener::start(uint16_t port, SSL_CTX* tls) {
    stop();
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        socket_ = INVALID_SOCKET_HANDLE;
        return false;
    }
    set_reuseaddr(socket_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(socket_, 16) != 0 ||
        !set_nonblocking(socket_)) {
        close_socket(socket_);
        socket_ = INVALID_SOCKET_HANDLE;
        return false;
    }
    tls_ = tls;
    stop_ = false;
    accept_thread_ = std::thread([this] { accept_loop(); });
    return true;
}

void WebhookListener::stop() {
    stop_ = true;
    if (accept_thread_.joinable()) accept_thread_.join();
    if (socket_ != INVALID_SOCKET_HANDLE) close_socket(socket_);
    socket_ = INVALID_SOCKET_HANDLE;
}

uint16_t WebhookListener::port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (socket_ == INVALID_SOCKET_HANDLE || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

void WebhookListener::accept_loop() {
    // Polls with a time-out so that stop() is seen within 200 ms.
    while (!stop_) {
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(socket_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        // Delivery of webhook posts comes with the webhook handlers; until
        // then a connection is closed at once rather than left hanging.
        if (fd >= 0) close_socket(fd);
    }
}

}  // namespace orvane::server
