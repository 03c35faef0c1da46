// Small POSIX socket helpers shared by the server and the tools. All sockets
// are IPv4; every helper returns true on success and leaves errno set on failure.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace orvane {

using SocketHandle = int;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

bool set_nonblocking(SocketHandle s);
bool set_blocking(SocketHandle s);
bool set_nodelay(SocketHandle s);
bool set_reuseaddr(SocketHandle s);
bool set_cloexec(SocketHandle s);

// A dotted quad is converted directly; otherwise the first IPv4 address of a
// name lookup is used. Fills family, address and port (network order).
bool resolve_host(const std::string& host, uint16_t port, sockaddr_in& out);

// Dotted-decimal text of an address in network byte order.
std::string ipv4_to_string(uint32_t addr_network_order);

// A write to a peer that has gone must fail with EPIPE instead of killing the
// process (TLS writes go through the library and cannot pass MSG_NOSIGNAL).
// Idempotent.
void ignore_sigpipe();

// close(2) that keeps errno; EINTR from close is not retried on Linux (the
// descriptor is already released).
void close_socket(SocketHandle s);

}  // namespace orvane
