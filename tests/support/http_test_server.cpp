/*
 * Runs a scripted HTTP/1.1 server on loopback, optionally over TLS with a self-signed certificate
 * it generates. The constructor listens on a kernel-chosen port and starts an accept thread. That
 * thread gives each connection its own worker thread running serve(). serve() reads one request,
 * logs it, answers with the scripted Reply for its target (or 404) and holds the socket until the
 * peer closes. Every blocking loop polls in 50 ms steps and checks the shared stop_ flag, so the
 * destructor can stop and join all threads.
 */
#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace orvane::test {
namespace {

// The request head may grow past this by up to one 16384-byte read, since the size is checked
// before each read.
constexpr size_t HEAD_LIMIT = 65536;
// 4 << 20 is 4194304 bytes. A larger Content-Length makes serve() drop the connection without a
// reply.
constexpr size_t BODY_LIMIT = 4 << 20;

// Compares byte by byte after tolower. Different lengths fail at once, so "Host" never matches
// "Hostname".
bool same_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The certificate is both subject and issuer in the context, which the "hash" subject key
// identifier needs. X509_add_ext stores its own copy, so the local extension is freed afterwards.
void add_ext(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error("test certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A P-256 self-signed certificate for IP 127.0.0.1, written as PEM to `path`.
SSL_CTX* make_tls_context(const std::string& path) {
    // The certificate is valid from an hour before now to a day after, so small clock differences
    // do not reject it.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equals subject, so the certificate is self-issued. CA:TRUE lets the client load this
    // same PEM file as its trust anchor.
    X509_set_issuer_name(cert, name);
    add_ext(cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_ext(cert, NID_subject_key_identifier, "hash");
    // The IP subject alternative name is what lets a client that checks the host accept the
    // address 127.0.0.1.
    add_ext(cert, NID_subject_alt_name, "IP:127.0.0.1");
    X509_sign(cert, key, EVP_sha256());

    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("test certificate file");
    PEM_write_X509(f, cert);
    std::fclose(f);

    // The context takes its own references to the certificate and key, so the local ones can be
    // freed below.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

// One accepted connection, plain or TLS; reads and writes give up once the
// server stops or the peer goes.
class Conn {
public:
    // Without a TLS context the connection is plain and ssl_ stays null. With one, the SSL object
    // is bound to the non-blocking fd.
    Conn(int fd, SSL_CTX* tls, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {
        if (tls != nullptr) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, fd);
        }
    }
    ~Conn() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        ::close(fd_);
    }

    // Plain connections pass at once. A TLS accept is retried, waiting for whichever direction
    // OpenSSL asks for. It gives up on any other error or when the server stops.
    bool handshake() {
        if (ssl_ == nullptr) return true;
        while (!stop_) {
            const int r = SSL_accept(ssl_);
            if (r == 1) return true;
            const int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
            wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
        }
        return false;
    }

    // Appends what arrives; false when the peer closed or the server stops.
    bool read_some(std::string& into) {
        char buf[16384];
        while (!stop_) {
            if (ssl_ != nullptr) {
                const int n = SSL_read(ssl_, buf, sizeof buf);
                // Only one chunk is appended per call. Callers loop until they hold enough bytes.
                if (n > 0) return into.append(buf, static_cast<size_t>(n)), true;
                const int e = SSL_get_error(ssl_, n);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
            } else {
                const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) return into.append(buf, static_cast<size_t>(n)), true;
                // For a plain recv, 0 means the peer closed. EAGAIN and EINTR fall through to a 50
                // ms wait, and any other error ends the read.
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
            }
            wait(POLLIN);
        }
        return false;
    }

    // Returns true only when every byte went out. A stop part-way returns false.
    bool write_all(std::string_view data) {
        while (!data.empty() && !stop_) {
            if (ssl_ != nullptr) {
                const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
                if (n > 0) {
                    data.remove_prefix(static_cast<size_t>(n));
                    continue;
                }
                const int e = SSL_get_error(ssl_, n);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
                wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
            } else {
                // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE on plain writes.
                const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    data.remove_prefix(static_cast<size_t>(n));
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
                wait(POLLOUT);
            }
        }
        return data.empty();
    }

    // Until the peer closes or the server stops.
    void hold() {
        std::string ignored;
        while (read_some(ignored)) ignored.clear();
    }

private:
    // The 50 ms timeout bounds how long a caller goes without rechecking stop_, whatever poll
    // reports.
    void wait(short events) {
        pollfd p{fd_, events, 0};
        ::poll(&p, 1, 50);
    }

    int fd_;
    SSL* ssl_ = nullptr;
    const std::atomic<bool>& stop_;
};

// Codes other than 200, 204 and 404 get a generic phrase: 302 gives "Redirect" and 500 gives
// "Status".
std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    default: return status >= 300 && status < 400 ? "Redirect" : "Status";
    }
}

}  // namespace

HttpTestServer::Reply HttpTestServer::Reply::redirect(int status, std::string location) {
    Reply r;
    r.status = status;
    r.headers.push_back("Location: " + location);
    return r;
}

// Scanning starts after the first CRLF, skipping the request line. For "GET / HTTP/1.1\r\nHost:
// x", the scan starts at 16, the line is "Host:  x" and the result is "x", because only leading
// spaces are stripped.
std::string HttpTestServer::Request::header(std::string_view name) const {
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        const std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && same_ci(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return std::string(value);
        }
        at = end;
    }
    return {};
}

HttpTestServer::HttpTestServer(Mode mode) : mode_(mode) {
    ::signal(SIGPIPE, SIG_IGN);  // TLS writes to a peer that left
    if (mode_ == Mode::Tls) {
        // The certificate is written inside the server's temporary directory before the socket is
        // opened, so ca_file() is ready as soon as construction returns.
        ca_file_ = dir_.file("test_ca.pem");
        tls_ = make_tls_context(ca_file_);
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left at 0, so bind picks a free one, which getsockname then reads back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("test HTTP server cannot listen");
    port_ = ntohs(addr.sin_port);
    // The acceptor starts last, after every member it reads is set.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    // Setting stop_ ends every loop within about 50 ms. The acceptor is joined before the workers
    // because only it changes workers_.
    stop_ = true;
    acceptor_.join();
    for (Worker& w : workers_) w.thread.join();
    ::close(listen_fd_);
    if (tls_ != nullptr) SSL_CTX_free(tls_);
}

std::string HttpTestServer::url(const std::string& target) const {
    return std::string(mode_ == Mode::Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + target;
}

void HttpTestServer::reply(const std::string& target, Reply r) {
    std::lock_guard lock(mutex_);
    // A later script for the same target replaces the earlier one.
    replies_[target] = std::move(r);
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    // A copy, taken under the lock, so callers can read it while workers keep appending.
    return requests_;
}

void HttpTestServer::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        // Every accepted connection is counted, including ones that later fail the handshake or
        // send nothing.
        ++connections_;
        const int one = 1;  // head and body go in separate writes
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Finished workers are joined and removed here on each accept, so the vector does not grow
        // with every connection.
        std::erase_if(workers_, [](Worker& w) {
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
        // The flag lives in a shared_ptr so the worker's lambda keeps a stable handle while Worker
        // entries move inside the vector.
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, fd, done] {
                                serve(fd);
                                done->store(true);
                            }),
                            done});
    }
}

void HttpTestServer::serve(int fd) {
    Conn conn(fd, tls_, stop_);
    if (!conn.handshake()) return;
    std::string in;
    size_t head_end = std::string::npos;
    // Reads until the blank line that ends the head. A head over HEAD_LIMIT, a closed peer or a
    // stop drops the connection without any log entry.
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        if (in.size() > HEAD_LIMIT || !conn.read_some(in)) return;
    }
    Request request;
    request.head = in.substr(0, head_end);
    const size_t sp1 = request.head.find(' ');
    const size_t sp2 = request.head.find(' ', sp1 + 1);
    request.method = request.head.substr(0, sp1);
    request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
    // A missing header gives "", which strtoul turns into 0, so no body is awaited.
    const size_t length = std::strtoul(request.header("Content-Length").c_str(), nullptr, 10);
    if (length > BODY_LIMIT) return;
    // Bytes that arrived after the head already count toward the body.
    request.body = in.substr(head_end + 4);
    while (request.body.size() < length)
        if (!conn.read_some(request.body)) return;

    Reply reply;
    // The default reply is 404 with an empty body, sent for targets that have no script.
    reply.status = 404;
    {
        std::lock_guard lock(mutex_);
        // The request is logged before it is answered, so requests() shows it even for a silent
        // reply.
        requests_.push_back(request);
        if (auto it = replies_.find(request.target); it != replies_.end()) reply = it->second;
    }
    if (reply.silent) return conn.hold();

    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const std::string& h : reply.headers) head += h + "\r\n";
    // 204 gets no Content-Length. Every other status gets one matching the body, and "Connection:
    // close" is always added.
    if (reply.status != 204) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!conn.write_all(head)) return;
    std::string_view body = reply.body;
    // A trickle_bytes of 0 sends the body in one piece. For a 10-byte body with trickle_bytes 4,
    // the pieces are 4, 4 and 2, each preceded by the pause.
    const size_t piece = reply.trickle_bytes > 0 ? reply.trickle_bytes : body.size();
    while (!body.empty() && !stop_) {
        if (reply.trickle_pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.trickle_pause_ms));
        const std::string_view part = body.substr(0, piece);
        if (!conn.write_all(part)) return;
        body.remove_prefix(part.size());
    }
    conn.hold();  // the client closes first, so it never sees a reset
}

}  // namespace orvane::test
