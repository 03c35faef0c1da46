// A blocking HTTP(S) client of raw bytes on 127.0.0.1 for the webhook
// listener's tests and benchmark: it sends exactly the bytes given and reads
// everything until the server closes. TLS certificates are not verified.
//
//   RawHttpClient c;
//   ASSERT_TRUE(c.connect(port, /*tls=*/true));
//   c.send("POST /webhooks/1/t HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
//   std::optional<std::string> answer = c.read_to_close(2000);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;

namespace orvane::test {

class RawHttpClient {
public:
    RawHttpClient() = default;
    ~RawHttpClient();
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    // TCP connect and, with `tls` and `handshake`, the whole TLS handshake.
    // `source`, when given, is the local address to connect from (another
    // loopback address such as "127.0.0.2" plays a second client machine).
    bool connect(uint16_t port, bool tls, bool handshake = true, const char* source = nullptr);
    // All bytes, or false.
    bool send(std::string_view bytes);
    // Everything the server sent until it closed; nothing on time-out.
    std::optional<std::string> read_to_close(int timeout_ms = 5000);
    // The TLS records of `plain`, not sent: a test sends them itself (slowly).
    // Empty without TLS.
    std::string seal(std::string_view plain);
    // Closes at once (no TLS close notify).
    void close();
    int socket() const { return fd_; }

private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

// A POST of `body` to `path` with a Content-Length.
std::string http_post(std::string_view path, std::string_view body);
// Connects, sends `request` and reads the answer; empty when connecting failed
// or the answer did not end in time.
std::string http_exchange(uint16_t port, bool tls, std::string_view request, int timeout_ms = 5000,
                          const char* source = nullptr);
// True when the server closed `fd` within `ms`. What it sends before is read
// away raw (TLS session tickets, a close notify).
bool closed_within(int fd, int ms);

}  // namespace orvane::test
