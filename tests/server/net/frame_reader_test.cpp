// FrameReader on its own: frames cut from a stream fed in uneven reads, and the
// end of the stream at an oversized header.
#include "server/net/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/wire_bytes.h"

using orvane::server::FrameReader;
using Cut = FrameReader::Cut;

namespace {

// Header (length, type, protocol 6), then `length` bytes of `fill`.
std::vector<uint8_t> frame(uint32_t length, uint16_t type, uint8_t fill) {
    return orvane::test::Bytes().u32(length).u16(type).u16(6).fill(length, fill).take();
}

}  // namespace

// Enough frames to pass the compaction point several times, read in pieces of
// 1..997 bytes into more room than arrives, as a socket read does.
TEST(FrameReader, CutsEveryFrameWhateverTheReadSizes) {
    std::vector<uint8_t> stream;
    for (uint16_t i = 0; i < 300; ++i) {
        const auto f = frame(i * 7 % 1500, i, uint8_t(i));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    FrameReader reader;
    uint16_t next_type = 0;
    size_t fed = 0;
    for (size_t piece = 1; fed < stream.size(); piece = piece * 31 % 997 + 1) {
        const size_t n = std::min(piece, stream.size() - fed);
        std::memcpy(reader.reserve_tail(n + 64), stream.data() + fed, n);
        reader.commit(n);
        fed += n;
        uint16_t type = 0, protocol = 0;
        std::vector<uint8_t> payload;
        while (reader.next(type, protocol, payload) == Cut::Frame) {
            ASSERT_EQ(type, next_type);
            ASSERT_EQ(protocol, 6);
            ASSERT_EQ(payload, std::vector<uint8_t>(next_type * 7 % 1500, uint8_t(next_type)));
            ++next_type;
        }
    }
    EXPECT_EQ(next_type, 300);
    EXPECT_EQ(reader.unconsumed(), 0u);
}

TEST(FrameReader, OversizedHeaderEndsTheStreamForGood) {
    FrameReader reader;
    const auto largest = frame(0, 1, 0);
    auto header = frame(0, 2, 0);
    header[3] = 1;  // MAX_PAYLOAD, the largest allowed: it only waits for its payload
    reader.append(largest.data(), largest.size());
    reader.append(header.data(), header.size());
    uint16_t type = 0, protocol = 0;
    std::vector<uint8_t> payload;
    EXPECT_EQ(reader.next(type, protocol, payload), Cut::Frame);
    EXPECT_EQ(reader.next(type, protocol, payload), Cut::NeedMore);

    FrameReader bad;
    auto over = frame(0, 3, 0);
    over[0] = 1;
    over[3] = 1;  // MAX_PAYLOAD + 1
    bad.append(over.data(), over.size());
    bad.append(largest.data(), largest.size());
    EXPECT_EQ(bad.next(type, protocol, payload), Cut::Oversized);
    EXPECT_TRUE(bad.oversized());
    EXPECT_EQ(bad.unconsumed(), 0u);
    bad.append(largest.data(), largest.size());
    EXPECT_EQ(bad.next(type, protocol, payload), Cut::Oversized);
}

TEST(FrameReader, LoweredLimitAndWhatTheFrontFrameStillNeeds) {
    FrameReader reader;
    reader.set_max_payload(100);
    uint16_t type = 0, protocol = 0;
    std::vector<uint8_t> payload;
    EXPECT_EQ(reader.missing(), 8u);
    const auto at_limit = frame(100, 1, 7);
    reader.append(at_limit.data(), 30);
    EXPECT_FALSE(reader.has_frame());
    EXPECT_EQ(reader.missing(), 78u);
    reader.append(at_limit.data() + 30, at_limit.size() - 30);
    EXPECT_TRUE(reader.has_frame());
    EXPECT_EQ(reader.missing(), 0u);
    EXPECT_EQ(reader.next(type, protocol, payload), Cut::Frame);

    const auto over = frame(101, 2, 7);
    reader.append(over.data(), 8);
    EXPECT_TRUE(reader.has_frame());  // refused on its header alone
    EXPECT_EQ(reader.next(type, protocol, payload), Cut::Oversized);
}

// A frame its type does not admit, between two that it does, fed as a socket
// delivers it (pieces of 8 KiB): the frames around it come out whole and its
// own bytes are never held beyond the piece its header came in.
TEST(FrameReader, RefusedFrameIsSkippedAsItArrivesWithoutBeingHeld) {
    constexpr uint16_t BIG = 7;
    constexpr uint32_t BOUND = 1000;
    struct Asked {
        int times = 0;
    } asked;
    const auto admit = [](void* ctx, uint16_t type, uint32_t length) {
        ++static_cast<Asked*>(ctx)->times;
        return type != BIG || length <= BOUND;
    };
    struct Case {
        const char* name;
        uint32_t big_length;
        bool skipped;
    };
    for (const Case& c : {Case{"at its bound", BOUND, false}, Case{"15 MiB", 15u << 20, true},
                          Case{"one byte over", BOUND + 1, true}}) {
        SCOPED_TRACE(c.name);
        asked.times = 0;
        std::vector<uint8_t> stream = frame(10, 1, 0xA1);
        const auto big = frame(c.big_length, BIG, 0xEE);
        const auto after = frame(20, 2, 0xA2);
        stream.insert(stream.end(), big.begin(), big.end());
        stream.insert(stream.end(), after.begin(), after.end());

        FrameReader reader;
        reader.set_admit(admit, &asked);
        std::vector<uint16_t> types;
        size_t most_held = 0;
        uint16_t type = 0, protocol = 0;
        std::vector<uint8_t> payload;
        for (size_t fed = 0; fed < stream.size();) {
            const size_t n = std::min<size_t>(8192, stream.size() - fed);
            std::memcpy(reader.reserve_tail(n), stream.data() + fed, n);
            reader.commit(n);
            fed += n;
            most_held = std::max(most_held, reader.unconsumed());
            for (Cut cut; (cut = reader.next(type, protocol, payload)) != Cut::NeedMore;) {
                ASSERT_NE(cut, Cut::Oversized);
                if (cut == Cut::Frame) types.push_back(type);
            }
        }
        const std::vector<uint16_t> expected = c.skipped ? std::vector<uint16_t>{1, 2} : std::vector<uint16_t>{1, BIG, 2};
        EXPECT_EQ(types, expected);
        EXPECT_FALSE(reader.skipping());
        EXPECT_EQ(reader.unconsumed(), 0u);
        if (c.skipped) {
            EXPECT_LE(most_held, 8192u);
            EXPECT_EQ(asked.times, 3);  // each header once, each frame whole in its piece
        }
    }
}
