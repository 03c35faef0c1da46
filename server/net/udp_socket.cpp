/*
 * Wraps one non-blocking IPv4 UDP socket: bind opens it, the send and receive methods move single
 * datagrams, and close releases it. Sends and receives retry on EINTR, and sends pass
 * MSG_NOSIGNAL. recv_from and recv_from_to refuse a datagram larger than the buffer with EMSGSIZE
 * rather than return a cut copy. report_local_address must be called after bind for recv_from_to
 * to learn each datagram's destination address. send_from then takes that address as the source of
 * the reply.
 */
#include "server/net/udp_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvane::server {

bool UdpSocket::bind(uint16_t port, bool announce) {
    // Closing first means a second bind replaces the socket rather than leaking it.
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
        // errno is read here, before close can change it.
        if (announce)
            std::fprintf(stderr, "[UDP] Failed to bind port %u: %d\n", static_cast<unsigned>(port), errno);
        close();
        return false;
    }
    set_nonblocking(socket_);
    if (announce) std::printf("[UDP] Bound to port %u\n", static_cast<unsigned>(local_port()));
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
    // Up to 64 messages go into each sendmmsg call; 150 addresses go as batches of 64, 64 and 22
    // when every send works.
    constexpr size_t BATCH = 64;
    // One iovec serves every message, since all of them carry the same bytes.
    iovec iov{const_cast<uint8_t*>(data), len};
    mmsghdr msgs[BATCH];
    size_t sent = 0;
    size_t i = 0;
    while (i < count) {
        const size_t n = std::min(BATCH, count - i);
        for (size_t k = 0; k < n; ++k) {
            // Each header is cleared because the array is reused across batches and the kernel
            // writes msg_len into it.
            msgs[k] = {};
            msgs[k].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to[i + k]);
            msgs[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            msgs[k].msg_hdr.msg_iov = &iov;
            msgs[k].msg_hdr.msg_iovlen = 1;
        }
        const int r = ::sendmmsg(socket_, msgs, static_cast<unsigned>(n), MSG_NOSIGNAL);
        // On EINTR nothing was sent, so the same batch is rebuilt and retried.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // The first of the batch failed: skip it and go on with the rest.
            ++i;
            continue;
        }
        sent += static_cast<size_t>(r);
        // sendmmsg sends in order and stops at its first failure, so r counts a prefix and the
        // next batch starts at the first unsent address. Example: a batch of 64 returning 40 moves
        // i from 0 to 40; if address 40 then fails, the next call returns -1 and that address is
        // skipped.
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
        // With MSG_TRUNC, n can exceed capacity; such a datagram is already consumed and is
        // reported as EMSGSIZE. A negative n from any other error passes through unchanged.
        if (n > static_cast<ssize_t>(capacity)) {
            errno = EMSGSIZE;
            return -1;
        }
        return static_cast<int>(n);
    }
}

bool UdpSocket::report_local_address() {
    const int on = 1;
    return is_open() && setsockopt(socket_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
}

int UdpSocket::recv_from_to(uint8_t* buffer, size_t capacity, sockaddr_in& from, in_addr& local) {
    // Set before the loop so that every return, errors included, leaves local defined; a datagram
    // without a pktinfo message keeps INADDR_ANY.
    local.s_addr = htonl(INADDR_ANY);
    // Room for exactly one in_pktinfo control message, aligned as the CMSG macros require.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
    for (;;) {
        iovec iov{buffer, capacity};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        // The header is rebuilt on each pass because recvmsg writes back msg_namelen,
        // msg_controllen and msg_flags.
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket_, &msg, MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // The MSG_TRUNC bit in msg_flags and a length above capacity both mean the datagram did
        // not fit.
        if ((msg.msg_flags & MSG_TRUNC) || n > static_cast<ssize_t>(capacity)) {
            errno = EMSGSIZE;
            return -1;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                // memcpy is used because CMSG_DATA need not be aligned for in_pktinfo.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                local = info.ipi_addr;
            }
        }
        return static_cast<int>(n);
    }
}

int UdpSocket::send_from(const uint8_t* data, size_t len, const sockaddr_in& to, in_addr local) {
    // Without a specific local address there is nothing to pin, so the plain sendto path is used.
    if (local.s_addr == htonl(INADDR_ANY)) return send_to(data, len, to);
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec iov{const_cast<uint8_t*>(data), len};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // ipi_spec_dst sets the source address; ipi_ifindex stays 0, so the routing table picks the
    // interface.
    info.ipi_spec_dst = local;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    ssize_t n;
    do {
        n = ::sendmsg(socket_, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

bool UdpSocket::wait_readable(int timeout_ms) {
    if (!is_open()) return false;
    pollfd p{socket_, POLLIN, 0};
    // Returns false on timeout, on a poll error, and when the event is not POLLIN, such as an
    // error reported on the socket alone.
    return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
}

namespace {
int read_buffer_option(SocketHandle s, int option) {
    int bytes = 0;
    socklen_t len = sizeof bytes;
    // -1 marks failure, since a valid buffer size is never negative.
    return getsockopt(s, SOL_SOCKET, option, &bytes, &len) == 0 ? bytes : -1;
}
}  // namespace

int UdpSocket::recv_buffer() const { return is_open() ? read_buffer_option(socket_, SO_RCVBUF) : -1; }

int UdpSocket::send_buffer() const { return is_open() ? read_buffer_option(socket_, SO_SNDBUF) : -1; }

// The kernel may adjust the value it stores, so recv_buffer shows what actually took effect.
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
