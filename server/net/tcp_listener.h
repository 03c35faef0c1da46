// The client listening socket and the run's TLS context. IPv4, non-blocking,
// close-on-exec. Owned by the connection manager; main thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/socket_util.h"
#include "server/net/tls_context.h"

namespace orvane::server {

// A listening socket that could not be opened: the call that failed and its errno.
struct ListenFailure {
    enum class Call : uint8_t { Socket, Bind, Listen };
    Call call;
    int error;
};

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds all local addresses at `port` (0 = any free port, see local_port).
    bool listen(uint16_t port, int backlog);
    // `listen` without its log lines, for an owner that reports in its own
    // words: the failure, or nothing once listening.
    std::optional<ListenFailure> open_quietly(uint16_t port, int backlog);
    // One pending connection, already non-blocking with TCP_NODELAY and
    // close-on-exec; INVALID_SOCKET_HANDLE when nothing is pending.
    SocketHandle accept(sockaddr_in& peer);
    bool init_tls(const std::string& cert_path, const std::string& key_path);
    std::vector<uint8_t> certificate_spki_der() const;
    void close();

    SocketHandle socket() const { return socket_; }
    bool is_open() const { return socket_ != INVALID_SOCKET_HANDLE; }
    SSL_CTX* tls_context() const { return tls_.get(); }
    // The bound port in host order; 0 when not listening.
    uint16_t local_port() const;

private:
    SocketHandle socket_ = INVALID_SOCKET_HANDLE;
    TlsContextPtr tls_;
};

}  // namespace orvane::server
