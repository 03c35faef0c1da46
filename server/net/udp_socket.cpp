#include "server/net/udp_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace orvane::server {

bool UdpSocket::bind(uint16_t port) {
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
        n = ::sendto(socket_, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

size_t UdpSocket::send_to_each(const uint8_t* data, size_t len, const sockaddr_in* to, size_t count) {
    constexpr size_t BATCH = 64;
    iovec iov{const_cast<uint8_t*>(data), len};
    mmsghdr msgs[BATCH];
    size_t sent = 0;
    size_t i = 0;
    while (i < count) {
        const size_t n = std::min(BATCH, count - i);
        for (size_t k = 0; k < n; ++k) {
            msgs[k] = {};
            msgs[k].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to[i + k]);
            msgs[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            msgs[k].msg_hdr.msg_iov = &iov;
            msgs[k].msg_hdr.msg_iovlen = 1;
        }
        const int r = ::sendmmsg(socket_, msgs, static_cast<unsigned>(n), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // The first of the batch failed: skip it and go on with the rest.
            ++i;
            continue;
        }
        sent += static_cast<size_t>(r);
        i += static_cast<size_t>(r);
    }
    return sent;
}

int UdpSocket::recv_from(uint8_t* buffer, size_t capacity, sockaddr_in& from) {
    for (;;) {
        socklen_t len = sizeof from;
        // MSG_TRUNC makes Linux report the real length of a datagram that did not fit.
        ssize_t n = ::recvfrom(socket_, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0 && errno == EINTR) continue;
        if (n > static_cast<ssize_t>(capacity)) {
            errno = EMSGSIZE;
            return -1;
        }
        return static_cast<int>(n);
    }
}

bool UdpSocket::wait_readable(int timeout_ms) {
    if (!is_open()) return false;
    pollfd p{socket_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
}

namespace {
int read_buffer_option(SocketHandle s, int option) {
    int bytes = 0;
    socklen_t len = sizeof bytes;
    return getsockopt(s, SOL_SOCKET, option, &bytes, &len) == 0 ? bytes : -1;
}
}  // namespace

int UdpSocket::recv_buffer() const { return is_open() ? read_buffer_option(socket_, SO_RCVBUF) : -1; }

int UdpSocket::send_buffer() const { return is_open() ? read_buffer_option(socket_, SO_SNDBUF) : -1; }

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
    return is_open() ? socket_local_port(socket_) : 0;
}

}  // namespace orvane::server
