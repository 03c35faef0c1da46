// A scripted HTTP/1.1 server on 127.0.0.1 for tests of the outgoing HTTP
// client: plain or TLS (a certificate for IP 127.0.0.1 made by the server,
// written to a file the client can trust), one reply per request target,
// trickled bodies, silent replies, and a log of every connection and request.
//
// Use: construct one per test, script replies with reply(), point the client
// at url("/path"), then read requests() and connections(). Every connection
// is answered once and closed. Targets without a script get 404. The
// destructor stops and joins every thread. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace orvane::test {

class HttpTestServer {
public:
    enum class Mode { Http, Tls };

    struct Reply {
        int status = 200;
        std::vector<std::string> headers;  // "Name: value", sent as given
        std::string body;                  // Content-Length is added
        size_t trickle_bytes = 0;          // > 0: the body in pieces of this size...
        int trickle_pause_ms = 0;          // ...with this pause before each
        bool silent = false;               // read the request, never answer

        static Reply redirect(int status, std::string location);
    };

    struct Request {
        std::string method;
        std::string target;
        std::string head;  // the request line and header lines as received
        std::string body;
        std::string header(std::string_view name) const;  // first value, "" when absent
    };

    explicit HttpTestServer(Mode mode = Mode::Http);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https) followed by `target`.
    std::string url(const std::string& target) const;
    // The PEM certificate to trust (TLS mode; empty otherwise).
    const std::string& ca_file() const { return ca_file_; }

    // The reply to requests for exactly `target` (query included).
    void reply(const std::string& target, Reply r);
    std::vector<Request> requests() const;
    int connections() const { return connections_.load(); }

private:
    void accept_loop();
    void serve(int fd);

    const Mode mode_;
    TempDir dir_;
    std::string ca_file_;
    SSL_CTX* tls_ = nullptr;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;  // guarded by mutex_
    std::vector<Request> requests_;         // guarded by mutex_
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;  // accept thread only; finished ones are joined as it goes
    std::thread acceptor_;
};

}  // namespace orvane::test
