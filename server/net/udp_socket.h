// Non-blocking IPv4 UDP socket for the voice relay.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "common/socket_util.h"

namespace orvane::server {

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket() { close(); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds all local addresses at `port` (0 = any free port, see local_port).
    // `announce` false: no console line either way (relay sockets, many).
    bool bind(uint16_t port, bool announce = true);
    // One datagram: the bytes sent, or -1 on error (errno set).
    int send_to(const uint8_t* data, size_t len, const sockaddr_in& to);
    // The same datagram to each of `count` addresses, in order, batched into
    // few system calls; a failed send is skipped. Returns the sends that worked.
    size_t send_to_each(const uint8_t* data, size_t len, const sockaddr_in* to, size_t count);
    // One datagram: its length, or a negative value when none is waiting, on
    // error, or when the datagram was larger than `capacity` (it is dropped
    // rather than handed on cut short).
    int recv_from(uint8_t* buffer, size_t capacity, sockaddr_in& from);
    // Asks the kernel to report the local address each datagram reached
    // (IP_PKTINFO), for recv_from_to.
    bool report_local_address();
    // As recv_from, with the local address the datagram reached in `local`
    // (INADDR_ANY when the kernel did not say).
    int recv_from_to(uint8_t* buffer, size_t capacity, sockaddr_in& from, in_addr& local);
    // One datagram leaving from local address `local` (INADDR_ANY: the
    // kernel's choice), so that an answer comes from where the request went.
    int send_from(const uint8_t* data, size_t len, const sockaddr_in& to, in_addr local);
    // Waits at most `timeout_ms` for a datagram; true when one is waiting.
    bool wait_readable(int timeout_ms);
    bool set_recv_buffer(int bytes);
    bool set_send_buffer(int bytes);
    // What the kernel reports for the buffers (Linux doubles the asked size
    // and caps it at rmem_max / wmem_max); -1 when it cannot be read.
    int recv_buffer() const;
    int send_buffer() const;
    void close();

    SocketHandle socket() const { return socket_; }
    bool is_open() const { return socket_ != INVALID_SOCKET_HANDLE; }
    uint16_t local_port() const;

private:
    SocketHandle socket_ = INVALID_SOCKET_HANDLE;
};

}  // namespace orvane::server
