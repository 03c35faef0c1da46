// A UDP client of the voice router for tests: its own socket on a loopback
// address, datagrams built with the real header writer, waits with deadlines
// (never a fixed sleep), and a fixture with a bound router whose thread runs.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/session_token.h"
#include "common/voice_packet.h"
#include "server/voice/voice_router.h"

namespace orvane::test {

using server::VoiceRouter;

inline constexpr uint32_t CH = 5;
inline const uint32_t LOOPBACK = htonl(INADDR_LOOPBACK);

// Named apart from wire_bytes.h's token_of, which fills every byte.
inline SessionToken voice_token(uint8_t id) {
    SessionToken t;
    t.bytes.fill(0xA0);
    t.bytes[0] = id;
    return t;
}

// A datagram of `size` bytes (at least the header) whose body after the
// header (and the target, for a directed one) is the sequence repeated.
inline std::vector<uint8_t> datagram(const SessionToken& token, uint32_t channel, uint32_t sequence,
                                     uint16_t payload_length, uint8_t flags, size_t size = 148,
                                     const SessionToken* target = nullptr) {
    // Room for the whole header first: a datagram shorter than one is its cut.
    std::vector<uint8_t> d(std::max(size, VOICE_TARGET_OFFSET + SessionToken::SIZE), static_cast<uint8_t>(sequence));
    VoicePacketHeader h;
    h.token = token;
    h.channel_id = channel;
    h.sequence = sequence;
    h.payload_length = payload_length;
    h.flags = flags;
    write_voice_header(h, d.data());
    if (target != nullptr) std::memcpy(d.data() + VOICE_TARGET_OFFSET, target->bytes.data(), SessionToken::SIZE);
    d.resize(size);
    return d;
}

inline std::vector<uint8_t> audio(const SessionToken& token, uint32_t channel, uint32_t sequence) {
    return datagram(token, channel, sequence, 120, 0);
}

inline std::vector<uint8_t> keep_alive(const SessionToken& token, uint32_t channel) {
    return datagram(token, channel, 0, 0, 0, VOICE_HEADER_SIZE);
}

// True once `done` holds; false after `seconds`.
inline bool wait_until(const std::function<bool()>& done, double seconds = 5) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class RelayClient {
public:
    // Bound to `address` (any free port), sending to the router at 127.0.0.1:router_port.
    RelayClient(const char* address, uint16_t router_port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &self.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0)
            throw std::runtime_error("cannot bind test client");
        router_.sin_family = AF_INET;
        router_.sin_port = htons(router_port);
        ::inet_pton(AF_INET, "127.0.0.1", &router_.sin_addr);
    }
    ~RelayClient() { ::close(fd_); }
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    void send(const std::vector<uint8_t>& d) {
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&router_), sizeof router_);
    }

    // The next datagram, or nothing within `ms`.
    std::optional<std::vector<uint8_t>> receive(int ms = 2000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return std::nullopt;
        std::vector<uint8_t> d(4096);
        const ssize_t n = ::recv(fd_, d.data(), d.size(), 0);
        if (n < 0) return std::nullopt;
        d.resize(static_cast<size_t>(n));
        return d;
    }

    // Sequence of the next datagram, or -1 when none comes.
    int64_t next_sequence(int ms = 2000) {
        auto d = receive(ms);
        VoicePacketHeader h;
        if (!d || !read_voice_header(d->data(), d->size(), h)) return -1;
        return h.sequence;
    }

private:
    int fd_ = -1;
    sockaddr_in router_{};
};

class RouterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(router.init(0));
        router.start(server_running);
    }

    std::unique_ptr<RelayClient> client(const char* address = "127.0.0.1") {
        return std::make_unique<RelayClient>(address, router.port());
    }
    // A participant pinned to 127.0.0.1 whose endpoint the router has learned.
    std::unique_ptr<RelayClient> joined(const SessionToken& token, uint32_t user, uint32_t channel) {
        router.add_participant(token, user, channel, LOOPBACK);
        auto c = client();
        const uint32_t before = router.stats().recv;
        c->send(keep_alive(token, channel));
        EXPECT_TRUE(wait_until([&] { return router.stats().recv == before + 1; }));
        return c;
    }
    // Waits until the relay thread has accepted `n` datagrams in all.
    void await_recv(uint32_t n) { ASSERT_TRUE(wait_until([&] { return router.stats().recv == n; })) << n; }

    std::atomic<bool> server_running{true};
    VoiceRouter router;
};

}  // namespace orvane::test
