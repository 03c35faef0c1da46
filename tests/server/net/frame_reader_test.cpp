// FrameReader on its own: frames cut from a stream fed in uneven reads into a
// buffer kept across frames, the buffer given back when idle, and the end of
// the stream at an oversized header.
#include "server/net/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "tests/support/wire_bytes.h"

using orvane::server::FrameReader;
using Cut = FrameReader::Cut;

namespace {

// Header (length, type, protocol 6), then `length` bytes of `fill`.
std::vector<uint8_t> frame(uint32_t length, uint16_t type, uint8_t fill) {
    return orvane::test::Bytes().u32(length).u16(type).u16(6).fill(length, fill).take();
}

std::vector<uint8_t> bytes(std::span<const uint8_t> view) { return {view.begin(), view.end()}; }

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
        std::span<const uint8_t> payload;
        while (reader.next(type, protocol, payload) == Cut::Frame) {
            ASSERT_EQ(type, next_type);
            ASSERT_EQ(protocol, 6);
            ASSERT_EQ(bytes(payload), std::vector<uint8_t>(next_type * 7 % 1500, uint8_t(next_type)));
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
    std::span<const uint8_t> payload;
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
    std::span<const uint8_t> payload;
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
        std::span<const uint8_t> payload;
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

namespace {

// Feeds `stream` as a socket read does (room for `piece`, then what arrived)
// in reads of the sizes in `pieces`, taken in turn; after each read cuts every
// frame and records its type and payload (copied from the view before the
// next call). Returns the capacity seen after each read.
std::vector<size_t> feed(FrameReader& reader, const std::vector<uint8_t>& stream, const std::vector<size_t>& pieces,
                         std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& out) {
    std::vector<size_t> capacities;
    size_t fed = 0;
    for (size_t i = 0; fed < stream.size(); ++i) {
        const size_t piece = pieces[i % pieces.size()];
        const size_t n = std::min(piece, stream.size() - fed);
        std::memcpy(reader.reserve_tail(piece), stream.data() + fed, n);
        reader.commit(n);
        fed += n;
        uint16_t type = 0, protocol = 0;
        std::span<const uint8_t> payload;
        while (reader.next(type, protocol, payload) == Cut::Frame) out.emplace_back(type, bytes(payload));
        capacities.push_back(reader.capacity());
    }
    return capacities;
}

}  // namespace

// Frames split over many reads, many frames in one read, and both at once: each
// comes out whole and in order, and once the first large frame has grown the
// buffer it keeps its room: no later frame regrows or frees it.
TEST(FrameReader, SplitsAndBatchesComeOutWholeInTheKeptBuffer) {
    struct Case {
        const char* name;
        std::vector<uint32_t> lengths;  // payload lengths, repeated 20 times
        std::vector<size_t> pieces;     // read sizes, taken in turn
    };
    const Case cases[] = {
        {"64 KiB chunks in 8 KiB reads", {65536 + 16}, {8192}},
        {"64 KiB chunks in 1-byte to 64 KiB reads", {65536 + 16}, {1, 7, 4096, 65536, 3, 16384, 8192, 100}},
        {"a frame split in 1-byte reads", {300}, {1}},
        {"a header split across reads", {0, 5, 9}, {3, 5, 1, 7}},
        {"many frames in one read", {16, 0, 40, 16}, {65536}},
        {"small frames around a large one", {16, 65536, 16, 200}, {8192, 37, 20000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stream;
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> want;
        for (uint16_t i = 0; i < 20 * c.lengths.size(); ++i) {
            const uint32_t length = c.lengths[i % c.lengths.size()];
            const auto f = frame(length, i, uint8_t(i * 13));
            stream.insert(stream.end(), f.begin(), f.end());
            want.emplace_back(i, std::vector<uint8_t>(length, uint8_t(i * 13)));
        }
        FrameReader reader;
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> got;
        const std::vector<size_t> capacities = feed(reader, stream, c.pieces, got);
        EXPECT_EQ(got, want);
        EXPECT_EQ(reader.unconsumed(), 0u);
        // Grown by the first pass over the lengths and the pieces at most, then kept.
        const size_t settled = capacities[capacities.size() / 2];
        EXPECT_NE(settled, 0u);
        EXPECT_EQ(capacities.back(), settled);
        EXPECT_EQ(*std::max_element(capacities.begin() + static_cast<std::ptrdiff_t>(capacities.size() / 2),
                                    capacities.end()),
                  settled);
    }
}

// trim() gives an idle buffer back, keeps one that a partial frame or a
// steady stream uses, and gives back one far over its use once the window ends.
TEST(FrameReader, IdleOrOversizedBufferIsGivenBack) {
    constexpr int64_t T = FrameReader::TRIM_AFTER_MS;
    uint16_t type = 0, protocol = 0;
    std::span<const uint8_t> payload;
    const auto small = frame(16, 1, 1);

    // Idle: kept until TRIM_AFTER_MS have passed without input.
    FrameReader idle;
    idle.trim(0);
    idle.append(small.data(), small.size());
    ASSERT_EQ(idle.next(type, protocol, payload), Cut::Frame);
    idle.trim(10);
    EXPECT_NE(idle.capacity(), 0u);
    idle.trim(10 + T - 1);
    EXPECT_NE(idle.capacity(), 0u);
    idle.trim(10 + T);
    EXPECT_EQ(idle.capacity(), 0u);
    idle.append(small.data(), small.size());  // and grows again when needed
    EXPECT_EQ(idle.next(type, protocol, payload), Cut::Frame);
    EXPECT_EQ(bytes(payload), std::vector<uint8_t>(16, 1));

    // A partial frame is kept however long it waits.
    FrameReader partial;
    partial.trim(0);
    partial.append(small.data(), 10);
    partial.trim(5 * T);
    partial.trim(10 * T);
    EXPECT_NE(partial.capacity(), 0u);
    partial.append(small.data() + 10, small.size() - 10);
    EXPECT_EQ(partial.next(type, protocol, payload), Cut::Frame);

    // A steady stream of one size keeps its buffer; after one 1 MiB frame
    // the small ones that follow do not keep a 1 MiB buffer.
    FrameReader busy;
    const auto big = frame(1 << 20, 2, 2);
    busy.append(big.data(), big.size());
    ASSERT_EQ(busy.next(type, protocol, payload), Cut::Frame);
    const size_t grown = busy.capacity();
    ASSERT_GE(grown, size_t{1} << 20);
    int64_t now = 0;
    for (; now < 4 * T; now += 10) {
        busy.append(small.data(), small.size());
        ASSERT_EQ(busy.next(type, protocol, payload), Cut::Frame);
        busy.trim(now);
    }
    EXPECT_LT(busy.capacity(), grown / 4);
    const size_t settled = busy.capacity();
    for (; now < 12 * T; now += 10) {
        busy.append(small.data(), small.size());
        ASSERT_EQ(busy.next(type, protocol, payload), Cut::Frame);
        busy.trim(now);
        ASSERT_EQ(busy.capacity(), settled);
    }
}
