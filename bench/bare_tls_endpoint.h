// A bare loopback TLS endpoint for transfer benchmarks: accepts one
// connection, runs `serve` on it on its own thread, then closes. What the
// server's own transfer is compared against.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "server/net/self_signed_cert.h"

namespace orvane::bench {

class BareTlsEndpoint {
public:
    explicit BareTlsEndpoint(std::function<void(SSL*)> serve) : serve_(std::move(serve)) {
        // mkdtemp rewrites the XXXXXX in tmpl in place, so dir_ takes a directory unique to this
        // endpoint, and the certificate and key go inside it.
        char tmpl[] = "/tmp/orvane-endpoint-XXXXXX";
        dir_ = mkdtemp(tmpl);
        const std::string cert = dir_ + "/s.crt", key = dir_ + "/s.key";
        server::write_self_signed_pair(cert, key);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // addr is zeroed apart from family and address, so port 0 lets the kernel choose a free
        // loopback port; getsockname then reads that port back for port().
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // A backlog of one is enough, since run() accepts exactly one connection.
        listen(listener_, 1);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts last because run() reads listener_, ctx_ and serve_, which must all be
        // set by then.
        thread_ = std::thread([this] { run(); });
    }
    ~BareTlsEndpoint() {
        // join blocks until run() returns, so a client must connect (or accept4 must fail) before
        // the endpoint is destroyed; closing the listener and freeing the context only after that
        // keeps them valid while run() uses them.
        thread_.join();
        close(listener_);
        SSL_CTX_free(ctx_);
        std::filesystem::remove_all(dir_);
    }
    BareTlsEndpoint(const BareTlsEndpoint&) = delete;
    BareTlsEndpoint& operator=(const BareTlsEndpoint&) = delete;
    uint16_t port() const { return port_; }

private:
    void run() {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        // serve_ runs only after a completed handshake, but the shutdown, SSL_free and close below
        // happen either way.
        if (SSL_accept(ssl) == 1) serve_(ssl);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        close(fd);
    }

    // Called on the endpoint's own thread, not the caller's, so anything it shares with the
    // benchmark needs its own synchronisation.
    std::function<void(SSL*)> serve_;
    std::string dir_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace orvane::bench
