// libFuzzer target for frame cutting. The first input byte sets how the stream
// is split into reads and how many times the rest is repeated to make the stream
// a client sends (repeats carry it past the point where the reader compacts). Whatever the
// split, the reader must cut exactly the frames a plain walk over the whole
// stream finds, in order, stop for good at the first oversized header, and hold
// exactly the bytes it has not cut.
// Seeds: a few whole frames with a cut one behind them, and an oversized header.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/seeds.h"
#include "server/net/frame_reader.h"

using orvane::server::FrameReader;

namespace {

struct Frame {
    uint16_t type;
    uint16_t protocol;
    std::vector<uint8_t> payload;
};

uint32_t u32_at(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The reference: frames of the whole stream, and whether it hits an oversized
// header, and how many bytes the frames use.
struct Walk {
    std::vector<Frame> frames;
    bool oversized = false;
    size_t used = 0;
};

Walk walk(const uint8_t* data, size_t size) {
    Walk w;
    while (size - w.used >= 8) {
        const uint8_t* head = data + w.used;
        const uint32_t length = u32_at(head);
        if (length > FrameReader::MAX_PAYLOAD) {
            w.oversized = true;
            break;
        }
        if (size - w.used - 8 < length) break;
        w.frames.push_back({static_cast<uint16_t>(head[4] | head[5] << 8),
                            static_cast<uint16_t>(head[6] | head[7] << 8),
                            std::vector<uint8_t>(head + 8, head + 8 + length)});
        w.used += 8 + length;
    }
    return w;
}

using orvane::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = orvane::fuzz::seed_dir();
    if (dir == nullptr) return 0;
    using namespace std::string_literals;
    const std::string ping = "\x04\0\0\0\x01\x06\x06\0abcd"s;
    const std::string empty = "\0\0\0\0\x02\x01\x06\0"s;
    orvane::fuzz::write_seed(dir, "frames", "\x0b"s + ping + empty + ping + "\x10\0\0\0\x03\x03"s);
    orvane::fuzz::write_seed(dir, "repeated", "\xfe"s + empty + ping);
    orvane::fuzz::write_seed(dir, "oversized", "\x01"s + ping + "\x01\0\0\x01\0\0\0\0"s + empty);
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t split = data[0];
    std::vector<uint8_t> stream;
    for (int i = 0; i <= split >> 3; ++i) stream.insert(stream.end(), data + 1, data + size);
    data = stream.data();
    size = stream.size();
    const Walk expected = walk(data, size);

    FrameReader reader;
    size_t fed = 0;
    size_t cut = 0;
    size_t cut_bytes = 0;
    bool stopped = false;
    uint32_t state = split | 1u;
    while (fed < size && !stopped) {
        // Read sizes from 1 byte up; some reads reserve more room than arrives.
        state = state * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(size - fed, 1 + (state >> 16) % (split & 4 ? 600 : 16));
        if (split & 2) {
            uint8_t* dst = reader.reserve_tail(piece + (state & 7));
            std::memcpy(dst, data + fed, piece);
            reader.commit(piece);
        } else {
            reader.append(data + fed, piece);
        }
        fed += piece;

        uint16_t type = 0;
        uint16_t protocol = 0;
        std::span<const uint8_t> payload;
        for (;;) {
            const FrameReader::Cut r = reader.next(type, protocol, payload);
            if (r == FrameReader::Cut::NeedMore) break;
            if (r == FrameReader::Cut::Oversized) {
                require(expected.oversized && cut == expected.frames.size());
                require(reader.next(type, protocol, payload) == FrameReader::Cut::Oversized);
                stopped = true;
                break;
            }
            require(cut < expected.frames.size());
            const Frame& want = expected.frames[cut++];
            require(type == want.type && protocol == want.protocol && std::ranges::equal(payload, want.payload));
            cut_bytes += 8 + payload.size();
        }
        if (!stopped) require(reader.unconsumed() == fed - cut_bytes);
    }
    require(cut == expected.frames.size());
    require(stopped == expected.oversized);
    if (!stopped) require(cut_bytes == expected.used && reader.unconsumed() == size - expected.used);
    return 0;
}
