/*
 * Implements a minimal raw TCP or TLS client for feeding chosen bytes to an HTTP endpoint and
 * reading the answer until the connection closes. All clients share one TLS client context that
 * does no certificate verification. connect() may leave TLS un-negotiated so tests can send raw
 * bytes. seal() produces encrypted records without sending them. Free helpers build a JSON POST,
 * perform a whole exchange, or wait for a peer to close a socket.
 */
#include "tests/support/raw_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace orvane::test {

namespace {

SSL_CTX* client_context() {
    // One context for every client of the process; never freed.
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        // No certificate check, so the client works against any test server's self-signed
        // certificate.
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        return c;
    }();
    return ctx;
}

}  // namespace

RawHttpClient::~RawHttpClient() { close(); }

bool RawHttpClient::connect(uint16_t port, bool tls, bool handshake, const char* source) {
    // Any earlier connection is released first, so one object can connect repeatedly. On failure
    // the fd stays open until close() or destruction.
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (source) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    // When TLS is requested without a handshake, the socket stays plain TCP carrying no TLS.
    if (!tls || !handshake) return true;
    ssl_ = SSL_new(client_context());
    // A 5-second receive timeout stops the blocking SSL_connect from hanging on a silent server.
    timeval wait{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return ssl_ && SSL_set_fd(ssl_, fd_) == 1 && SSL_connect(ssl_) == 1;
}

bool RawHttpClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const int n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                           : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
        // A zero or negative result from either path ends the send as a failure, with part of the
        // bytes possibly already written.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::optional<std::string> RawHttpClient::read_to_close(int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out;
    char buf[4096];
    for (;;) {
        // Bytes already decrypted inside the SSL object are read without polling, since the socket
        // may have nothing new.
        if (!ssl_ || SSL_pending(ssl_) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // On timeout, any partial answer is dropped and nullopt is returned.
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        }
        const int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
        if (n <= 0) return out;  // close notify, FIN or reset: the answer is whole
        out.append(buf, static_cast<size_t>(n));
    }
}

std::string RawHttpClient::seal(std::string_view plain) {
    if (!ssl_) return "";
    // Writes go to memory for this one call, then to the socket again.
    BIO* sink = BIO_new(BIO_s_mem());
    BIO* socket_bio = SSL_get_rbio(ssl_);
    // SSL_set0_wbio frees the old write BIO. Here that is the same socket BIO that serves as the
    // read BIO, so an extra reference keeps it alive across the swap.
    BIO_up_ref(socket_bio);
    SSL_set0_wbio(ssl_, sink);
    std::string out;
    if (SSL_write(ssl_, plain.data(), static_cast<int>(plain.size())) == static_cast<int>(plain.size())) {
        char* bytes = nullptr;
        const long n = BIO_get_mem_data(sink, &bytes);
        out.assign(bytes, static_cast<size_t>(n));
    }
    // Restoring the socket BIO frees the memory sink, which SSL owned since the swap.
    SSL_set0_wbio(ssl_, socket_bio);
    return out;
}

void RawHttpClient::close() {
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string http_post(std::string_view path, std::string_view body) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string http_exchange(uint16_t port, bool tls, std::string_view request, int timeout_ms, const char* source) {
    RawHttpClient c;
    // Failure to connect or send, and a timeout, all yield "".
    if (!c.connect(port, tls, true, source) || !c.send(request)) return "";
    return c.read_to_close(timeout_ms).value_or("");
}

bool closed_within(int fd, int ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char sink[4096];
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        // Returns true on an orderly close or a hard error. Data that arrives is read and
        // discarded while waiting.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

}  // namespace orvane::test
