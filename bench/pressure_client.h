// The pieces the hostile-member scenarios of orvane_pressure share: a TLS
// member client that never blocks on one direction while the other is full
// (a member that stops reading is dropped by the server, which would blame
// the attack for the bench's own stall), and small helpers.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/binary_writer.h"
#include "common/packet.h"
#include "common/protocol/message_type.h"

namespace orvane::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string load_average();

// Loopback address `i` of a block: 127.<block>.x.y.
inline uint32_t address(uint32_t block, int i) {
    return 0x7F000000u | block << 16 | static_cast<uint32_t>(i / 250) << 8 | (1 + i % 250);
}

template <class Record>
std::vector<uint8_t> frame_of(MessageType type, const Record& r) {
    BinaryWriter w;
    serialize(w, r);
    return build_packet(static_cast<uint16_t>(type), w);
}

// Runs `work(i)` for i in [0, n) on `threads` threads.
template <class F>
void in_parallel(int n, int threads, F work) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++) work(i);
        });
    for (auto& t : pool) t.join();
}

struct Frame {
    uint16_t type = 0;
    std::vector<uint8_t> payload;
};

// One member connection over TLS (the certificate is not checked), non-blocking
// after the handshake. Frames of the types in `skipped` are counted and thrown
// away unread (broadcasts of megabytes to a hundred members would not fit in
// the bench); the others wait in a short inbox for await().
class Client {
public:
    explicit Client(SSL_CTX* ctx);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool open(uint16_t port, uint32_t source);
    // Writes all of `bytes`, reading what arrives meanwhile; false when the
    // connection is gone or the server took nothing for `timeout_ms`.
    bool send(const std::vector<uint8_t>& bytes, int timeout_ms = 30000);
    // Adds `bytes` to the output without waiting; pump() writes it.
    void queue(const std::vector<uint8_t>& bytes);
    bool output_pending() const { return out_off_ < out_.size(); }
    // The first kept frame of `type` within `timeout_ms` (earlier ones first).
    std::optional<Frame> await(MessageType type, int timeout_ms);
    // Reads and writes for up to `timeout_ms`, returning after the first progress.
    bool pump(int timeout_ms);
    // Reads what is already there, up to `at_most` bytes; false once the
    // connection is gone.
    bool read_available(size_t at_most = SIZE_MAX);
    // Answered within `timeout_ms`: a heartbeat round trip on this connection.
    bool answers(int timeout_ms);
    void shut();

    bool alive() const { return !dead_; }
    int fd() const { return fd_; }
    uint64_t bytes_in() const { return bytes_in_; }
    uint64_t frames_in() const { return frames_in_; }
    uint64_t frames_of(MessageType t) const {
        const auto at = counts_.find(static_cast<uint16_t>(t));
        return at == counts_.end() ? 0 : at->second;
    }

    std::set<uint16_t> skipped;
    uint32_t user_id = 0;

private:
    void feed(const uint8_t* p, size_t n);
    bool flush();

    SSL_CTX* ctx_;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool dead_ = false;
    std::vector<uint8_t> out_;
    size_t out_off_ = 0;
    // Frame parser state: the header, then the payload (kept or skipped).
    uint8_t head_[8];
    size_t head_got_ = 0;
    bool in_payload_ = false;
    bool keep_ = false;
    uint64_t left_ = 0;
    Frame current_;
    std::deque<Frame> inbox_;
    uint64_t bytes_in_ = 0, frames_in_ = 0;
    std::unordered_map<uint16_t, uint64_t> counts_;  // frames per type
    int64_t ping_ = 1LL << 40;
};

// A blocking TCP connection to 127.0.0.1:`port` from loopback address
// `source`, reads and writes timing out after `timeout_s`; -1 on failure.
int connect_from(uint32_t source, uint16_t port, int timeout_s);

// Registration and login with the bench's credential rule.
bool register_account(Client& c, const std::string& name);
bool log_in(Client& c, const std::string& name);

}  // namespace orvane::bench
