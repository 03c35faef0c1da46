// A small client for tests and benchmarks: one TCP connection to the server
// on 127.0.0.1, plain or TLS (the certificate is not verified), speaking
// frames built with our codec (common/packet.h).
//
// Every call that waits takes a time-out in ms and never blocks past it.
// While waiting the client runs its pump when one is set: a test that drives
// an in-process ConnectionManager from its own thread passes a pump that runs
// one short poll and flush, so both ends make progress on one thread. Without
// a pump (a server in another thread or process) the client just sleeps on
// its socket.
//
//   TestClient c;
//   c.set_pump([&] { mgr.poll(5, on_message, on_disconnect); mgr.flush_all(); });
//   ASSERT_TRUE(c.connect(mgr.port()));
//   auto hello = c.read_greeting();
//   BinaryWriter w; w.write_u32(7);
//   c.send_frame(0x0100, w);
//   auto reply = c.await_frame(5000, 0x0101);
//
// A later change's tests rarely build one by hand: LiveServer (live_server.h)
// and the end-to-end helpers (e2e_member.h) connect it, and client_records.h
// sends and reads records over it.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/binary_reader.h"
#include "common/binary_writer.h"
#include "common/packet.h"

namespace orvane::test {

struct Frame {
    uint16_t type = 0;
    uint16_t protocol = 0;
    std::vector<uint8_t> payload;

    BinaryReader reader() const { return BinaryReader(payload); }
};

class TestClient {
public:
    struct Options {
        bool tls = true;
        // Highest TLS version offered (e.g. TLS1_1_VERSION); 0 = the library's
        // default range. A value below TLS 1.2 also lowers the client's floor
        // and security level so that the old hello really goes out.
        int max_tls_version = 0;
        // Local address to bind before connecting (e.g. "127.0.0.2" to appear
        // as another peer); empty = any.
        std::string source_address;
        int timeout_ms = 5000;
    };

    TestClient();
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Run repeatedly while waiting; each call may itself wait a few ms.
    void set_pump(std::function<void()> pump) { pump_ = std::move(pump); }

    // TCP connect to 127.0.0.1:port and, with TLS, the whole handshake.
    // False on refusal, failure or time-out.
    bool connect(uint16_t port, const Options& options);
    bool connect(uint16_t port) { return connect(port, Options{}); }

    // The first frame the server sends (its greeting).
    std::optional<Frame> read_greeting(int timeout_ms = 5000) { return await_frame(timeout_ms); }
    // The next frame, or with `type` the next frame of that type (frames of
    // other types are read and discarded). Nothing on time-out or close.
    std::optional<Frame> await_frame(int timeout_ms = 5000, std::optional<uint16_t> type = std::nullopt);

    // Frames the payload (header: length, type, protocol) and sends it whole.
    bool send_frame(uint16_t type, const BinaryWriter& payload, uint16_t protocol = PROTOCOL_VERSION);
    // Sends bytes as they are (partial frames, bad headers, many frames at once).
    bool send_raw(const std::vector<uint8_t>& bytes, int timeout_ms = 30000);
    bool send_raw(const uint8_t* data, size_t len, int timeout_ms = 30000);

    // Reads and discards until the server closes the connection; false on time-out.
    bool await_close(int timeout_ms = 5000);
    // Orderly close (TLS close notify, then FIN).
    void close();
    // Vanishes: the socket is closed with a reset and no TLS close notify.
    void abort();

    bool is_connected() const { return fd_ >= 0 && !peer_closed_; }
    // Negotiated TLS version (e.g. TLS1_3_VERSION) and cipher; 0 / "" without TLS.
    int tls_version() const;
    std::string cipher() const;
    int socket() const { return fd_; }

private:
    enum class Io { Done, Retry, Closed };
    void idle(short events);
    Io read_some();
    bool next_buffered_frame(Frame& out);
    void release();

    std::function<void()> pump_;
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool peer_closed_ = false;
    short want_ = 0;  // what the last retryable operation waits for
    std::vector<uint8_t> in_;
};

}  // namespace orvane::test
