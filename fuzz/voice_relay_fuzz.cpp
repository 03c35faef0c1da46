// libFuzzer target for the voice relay's per-datagram decision. The input is a
// run of datagrams, each as {u8 source, u16 length (little-endian), bytes},
// fed to a fresh router with four participants: 1 and 2 and 4 in router
// channel 5, 3 alone in direct call 0x80000007, each pinned to its own
// loopback address; 2 watches 1's video and 1 whispers to user 4 now and then.
// Whatever arrives, the decision must never crash, a refused datagram must go
// nowhere, and nothing may reach an endpoint outside the datagram's channel.
// Seeds: one datagram of each kind from valid senders, a replay and a short one.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/voice_packet.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/seeds.h"
#include "server/voice/voice_router.h"

using namespace orvane;
using orvane::server::VoiceRouter;

namespace {

constexpr uint32_t CHANNEL = 5;
constexpr uint32_t CALL = 0x80000007;

SessionToken token(uint8_t id) {
    SessionToken t;
    t.bytes.fill(0x5A);
    t.bytes[0] = id;
    return t;
}

// Participant i (1..4) may only send from 127.0.0.i.
uint32_t address_of(uint8_t i) { return htonl(0x7F000000u | i); }

uint32_t channel_of_address(uint32_t a) { return ntohl(a) == 0x7F000003u ? CALL : CHANNEL; }

using orvane::fuzz::require;

std::string frame(uint8_t source, const std::vector<uint8_t>& d) {
    std::string s;
    s += static_cast<char>(source);
    s += static_cast<char>(d.size() & 0xFF);
    s += static_cast<char>(d.size() >> 8);
    s.append(d.begin(), d.end());
    return s;
}

std::vector<uint8_t> datagram(uint8_t sender, uint32_t channel, uint32_t seq, uint16_t payload, uint8_t flags,
                              size_t size, uint8_t target = 0) {
    std::vector<uint8_t> d(size, 0x33);
    VoicePacketHeader h;
    h.token = token(sender);
    h.channel_id = channel;
    h.sequence = seq;
    h.payload_length = payload;
    h.flags = flags;
    write_voice_header(h, d.data());
    if (target != 0) std::memcpy(d.data() + VOICE_TARGET_OFFSET, token(target).bytes.data(), SessionToken::SIZE);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = fuzz::seed_dir();
    if (dir == nullptr) return 0;
    const std::string alive = frame(1, datagram(1, CHANNEL, 0, 0, 0, 28)) + frame(2, datagram(2, CHANNEL, 0, 0, 0, 28)) +
                              frame(3, datagram(3, CALL, 0, 0, 0, 28)) + frame(4, datagram(4, CHANNEL, 0, 0, 0, 28));
    fuzz::write_seed(dir, "audio", alive + frame(1, datagram(1, CHANNEL, 9, 120, 0, 148)) +
                                       frame(1, datagram(1, CHANNEL, 9, 120, 0, 148)));
    fuzz::write_seed(dir, "video", alive + frame(0x81, datagram(1, CHANNEL, 1, 900, 0x02, 1000)) +
                                       frame(1, datagram(1, CHANNEL, 1, 900, 0x04, 1000)));
    fuzz::write_seed(dir, "directed", alive + frame(1, datagram(1, CHANNEL, 1, 20, 0x08, 50, 2)) +
                                          frame(3, datagram(3, CALL, 1, 20, 0x08, 60, 1)));
    fuzz::write_seed(dir, "short", alive + frame(2, datagram(2, CHANNEL, 1, 1, 0, 40)).substr(0, 30));
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VoiceRouter router;
    for (uint8_t i = 1; i <= 4; ++i) router.add_participant(token(i), i, i == 3 ? CALL : CHANNEL, address_of(i));
    router.add_video_subscriber(token(1), token(2));
    router.set_max_video_kbps(8);  // 1000 bytes a second: the cap is reached at once

    VoiceRouter::Relay relay;
    size_t at = 0;
    while (size - at >= 3) {
        const uint8_t source = data[at];
        const size_t len = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        const uint8_t* d = data + at + 3;
        at += 3 + len;

        // Low bits: which loopback address sends; bit 7: whisper to user 4 first.
        router.set_whisper_targets(token(1), source & 0x80 ? std::vector<uint32_t>{4} : std::vector<uint32_t>{});
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = address_of(static_cast<uint8_t>(1 + (source & 3)));
        from.sin_port = htons(static_cast<uint16_t>(40000 + ((source >> 2) & 7)));

        const bool accepted = router.decide(d, len, from, relay);
        if (!accepted) {
            require(relay.to.empty());
            continue;
        }
        VoicePacketHeader h;
        require(read_voice_header(d, len, h));
        require(relay.to.size() <= 3);
        if (h.has(VoicePacketFlag::Directed)) require(relay.to.size() <= 1);
        for (const sockaddr_in& to : relay.to) require(channel_of_address(to.sin_addr.s_addr) == h.channel_id);
    }
    return 0;
}
