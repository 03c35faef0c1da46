/*
 * Opens, accepts on and closes the server's IPv4 TCP listening socket, and holds the TLS context
 * built for it. listen wraps open_quietly, which calls socket, bind and listen in that order and
 * reports which call failed with its errno; listen turns that into a console line. Each opening
 * path starts with close, so reopening releases the old socket first. close always leaves socket_
 * at INVALID_SOCKET_HANDLE, which is what is_open, accept and local_port test. The TLS context is
 * separate from the socket: init_tls replaces it and certificate_spki_der reads it.
 */
#include "server/net/tcp_listener.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace orvane::server {

TcpListener::~TcpListener() { close(); }

bool TcpListener::listen(uint16_t port, int backlog) {
    const std::optional<ListenFailure> failure = open_quietly(port, backlog);
    if (!failure) {
        // local_port is printed rather than port, so a request for port 0 shows the port the
        // kernel picked.
        std::printf("[TCP] Listening on port %u\n", static_cast<unsigned>(local_port()));
        return true;
    }
    switch (failure->call) {
        case ListenFailure::Call::Socket:
            std::fprintf(stderr, "[TCP] Failed to create socket: %d\n", failure->error);
            break;
        case ListenFailure::Call::Bind:
            std::fprintf(stderr, "[TCP] Failed to bind port %u: %d\n", static_cast<unsigned>(port), failure->error);
            break;
        case ListenFailure::Call::Listen:
            std::fprintf(stderr, "[TCP] Failed to listen: %d\n", failure->error);
            break;
    }
    return false;
}

std::optional<ListenFailure> TcpListener::open_quietly(uint16_t port, int backlog) {
    close();
    ignore_sigpipe();
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        // socket returns -1 on failure; storing the sentinel keeps is_open false.
        socket_ = INVALID_SOCKET_HANDLE;
        return ListenFailure{ListenFailure::Call::Socket, errno};
    }
    set_reuseaddr(socket_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is saved before close, whose own calls may overwrite it.
        const int error = errno;
        close();
        return ListenFailure{ListenFailure::Call::Bind, error};
    }
    if (::listen(socket_, backlog) != 0) {
        const int error = errno;
        close();
        return ListenFailure{ListenFailure::Call::Listen, error};
    }
    // Non-blocking mode is set only after listen succeeds, so accept returns at once on an empty
    // queue instead of stalling the caller.
    set_nonblocking(socket_);
    return std::nullopt;
}

SocketHandle TcpListener::accept(sockaddr_in& peer) {
    if (!is_open()) return INVALID_SOCKET_HANDLE;
    for (;;) {
        // len is reset on each pass because accept4 overwrites it with the length of the returned
        // address.
        socklen_t len = sizeof peer;
        int fd = ::accept4(socket_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            set_nodelay(fd);
            return fd;
        }
        // A connection reset before it was accepted is skipped; the next one
        // may be waiting behind it.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Any other error, including EAGAIN or EWOULDBLOCK on this non-blocking socket when the
        // queue is empty, ends the call with no connection.
        return INVALID_SOCKET_HANDLE;
    }
}

bool TcpListener::init_tls(const std::string& cert_path, const std::string& key_path) {
    tls_ = create_server_tls_context(cert_path, key_path);
    return tls_ != nullptr;
}

std::vector<uint8_t> TcpListener::certificate_spki_der() const {
    return server::certificate_spki_der(tls_.get());
}

void TcpListener::close() {
    close_socket(socket_);
    socket_ = INVALID_SOCKET_HANDLE;
}

uint16_t TcpListener::local_port() const {
    return is_open() ? socket_local_port(socket_) : 0;
}

}  // namespace orvane::server
