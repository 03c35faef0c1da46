/*
 * Wraps one IPv4 UDP socket. bind opens it on every local address, close-on-exec and non-blocking,
 * and send_to and recv_from then move single datagrams, retrying any call a signal interrupted.
 * Every bind first closes the previous socket, and close leaves the handle invalid, so is_open and
 * local_port report a closed socket.
 */
#include "server/core/udp_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace orvane::server {

bool UdpSocket::bind(uint16_t port) {
    // Rebinding drops any socket already open, so a failed bind leaves the object closed.
    close();
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        socket_ = INVALID_SOCKET_HANDLE;
        std::fprintf(stderr, "[UDP] Failed to create socket: %d\n", errno);
        return false;
    }
    // No SO_REUSEADDR: on Linux it would let another process bind the same
    // port and receive the voice traffic.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // With port 0 the kernel picks a free port; local_port reads back the chosen number for the
    // log line.
    addr.sin_port = htons(port);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "[UDP] Failed to bind port %u: %d\n", static_cast<unsigned>(port), errno);
        close();
        return false;
    }
    set_nonblocking(socket_);
    std::printf("[UDP] Bound to port %u\n", static_cast<unsigned>(local_port()));
    return true;
}

int UdpSocket::send_to(const uint8_t* data, size_t len, const sockaddr_in& to) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; the result is the byte count, or
        // -1 with errno set.
        n = ::sendto(socket_, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int UdpSocket::recv_from(uint8_t* buffer, size_t capacity, sockaddr_in& from) {
    for (;;) {
        socklen_t len = sizeof from;
        // MSG_TRUNC makes Linux report the real length of a datagram that did not fit.
        ssize_t n = ::recvfrom(socket_, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0 && errno == EINTR) continue;
        // A datagram longer than the buffer was cut off. For example, 1500 bytes into a 1200-byte
        // buffer returns -1 with EMSGSIZE rather than a partial packet.
        if (n > static_cast<ssize_t>(capacity)) {
            errno = EMSGSIZE;
            return -1;
        }
        return static_cast<int>(n);
    }
}

bool UdpSocket::set_recv_buffer(int bytes) {
    return is_open() && setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool UdpSocket::set_send_buffer(int bytes) {
    return is_open() && setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

void UdpSocket::close() {
    close_socket(socket_);
    socket_ = INVALID_SOCKET_HANDLE;
}

uint16_t UdpSocket::local_port() const {
    if (!is_open()) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

}  // namespace orvane::server
