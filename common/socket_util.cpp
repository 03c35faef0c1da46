/*
 * Thin wrappers over fcntl, setsockopt, getaddrinfo, inet_ntop, sigaction and close for IPv4
 * sockets, each reporting success as a bool.
 */
#include "common/socket_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace orvane {

namespace {

// Read-modify-write keeps every other status flag as it was; a failed read leaves the flags
// unchanged.
bool set_fl(SocketHandle s, int flag, bool on) {
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | flag) : (flags & ~flag);
    return fcntl(s, F_SETFL, flags) == 0;
}

bool set_int_option(SocketHandle s, int level, int name, int value) {
    return setsockopt(s, level, name, &value, sizeof value) == 0;
}

}  // namespace

bool set_nonblocking(SocketHandle s) { return set_fl(s, O_NONBLOCK, true); }
bool set_blocking(SocketHandle s) { return set_fl(s, O_NONBLOCK, false); }
bool set_nodelay(SocketHandle s) { return set_int_option(s, IPPROTO_TCP, TCP_NODELAY, 1); }
bool set_reuseaddr(SocketHandle s) { return set_int_option(s, SOL_SOCKET, SO_REUSEADDR, 1); }

// Close-on-exec is a descriptor flag (F_GETFD), separate from the status flags set_fl handles.
bool set_cloexec(SocketHandle s) {
    int flags = fcntl(s, F_GETFD, 0);
    return flags >= 0 && fcntl(s, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool resolve_host(const std::string& host, uint16_t port, sockaddr_in& out) {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    // inet_pton returns 1 only for a valid dotted quad, which skips the name lookup.
    if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1) return true;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the lookup returns one entry per type for the same address.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
    bool found = false;
    for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
        // The length check guards the cast to sockaddr_in.
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            out.sin_addr = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
            found = true;
            break;
        }
    }
    // The list is freed whether or not an IPv4 entry was found.
    freeaddrinfo(res);
    return found;
}

std::string ipv4_to_string(uint32_t addr_network_order) {
    in_addr a{};
    a.s_addr = addr_network_order;
    // Zeroed, so a failed conversion yields an empty string.
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

void ignore_sigpipe() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

void close_socket(SocketHandle s) {
    if (s < 0) return;
    int saved = errno;
    ::close(s);
    errno = saved;
}

}  // namespace orvane
