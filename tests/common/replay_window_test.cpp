// The anti-replay window: the edge cases of the sequence space, and a random
// walk against a plain model (the set of accepted sequences).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "common/replay_window.h"
#include "common/voice_packet.h"

namespace orvane {
namespace {

// One call to accept and the answer the window must give; a case runs a list of these in order.
struct Step {
    uint32_t sequence;
    bool accepted;
};

TEST(ReplayWindowTest, EdgeCasesOfTheSequenceSpace) {
    // Each case starts a fresh window; 1000 then 745 is taken but 744 is not, so age 255 behind
    // the highest is the oldest tracked.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"first zero", {{0, true}}},
        {"first max", {{0xFFFFFFFF, true}, {0, true}}},
        {"highest repeated", {{7, true}, {7, false}}},
        {"older repeated", {{7, true}, {3, true}, {3, false}, {4, true}}},
        {"oldest place and one past it", {{1000, true}, {745, true}, {745, false}, {744, false}}},
        // 1255 leaves 1000 at age 255, still remembered; 1256 pushes it out.
        {"window slides",
         {{1000, true}, {1255, true}, {1000, false}, {1001, true}, {1256, true}, {1000, false}, {1001, false},
          {1002, true}}},
        {"jump of the window's size", {{10, true}, {266, true}, {10, false}, {11, true}, {11, false}, {265, true}}},
        {"wrap past the top", {{0xFFFFFFF0, true}, {5, true}, {0xFFFFFFF0, false}, {0xFFFFFFF1, true}}},
        {"half the space ahead is old", {{0, true}, {0x80000000, false}, {0x7FFFFFFF, true}}},
        // A refusal changes nothing: 1 is still new after the refused jump.
        {"refusal leaves the window", {{0, true}, {0x80000000, false}, {1, true}, {0, false}}},
    };
    // In "wrap past the top", 5 minus 0xFFFFFFF0 wraps to 21, so 5 is ahead; 0xFFFFFFF0 is then 21
    // behind and seen, while 0xFFFFFFF1 is 20 behind and new.
    for (const auto& c : cases) {
        ReplayWindow w;
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(w.accept(c.steps[i].sequence), c.steps[i].accepted) << c.name << ", step " << i;
    }
}

TEST(ReplayWindowTest, RandomWalkMatchesTheModel) {
    // A fixed seed repeats the same sequences every run, so a failure reproduces.
    std::mt19937 rng(20240611);
    for (int run = 0; run < 20; ++run) {
        ReplayWindow w;
        std::set<uint32_t> seen;  // sequences accepted so far
        // A random start puts some runs near the top of the 32-bit space, where later steps wrap.
        uint32_t highest = rng();
        bool first = true;
        for (int i = 0; i < 5000; ++i) {
            // Mostly near the top, now and then a long jump either way.
            const int32_t delta = rng() % 50 == 0 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 601) - 300;
            // Unsigned addition wraps, so a negative delta or a long jump still gives a valid
            // sequence.
            const uint32_t seq = first ? highest : highest + static_cast<uint32_t>(delta);
            bool expect;
            // Ahead means the wrapped difference is positive as int32; from highest 0, seq
            // 0x80000000 gives INT32_MIN, so it is behind and far too old.
            if (first) {
                expect = true;
            } else if (static_cast<int32_t>(seq - highest) > 0) {
                expect = true;
            } else {
                // Delta 0 lands here and is refused as a repeat, since highest is always in seen.
                expect = highest - seq < ReplayWindow::SIZE && !seen.contains(seq);
            }
            ASSERT_EQ(w.accept(seq), expect) << "run " << run << " step " << i << " seq " << seq;
            if (expect) {
                seen.insert(seq);
                // An older sequence that fills a gap is recorded but leaves highest where it is.
                if (first || static_cast<int32_t>(seq - highest) > 0) highest = seq;
                first = false;
            }
            // Checked after refusals too, so highest never drifts from the model.
            ASSERT_EQ(w.highest(), highest);
        }
    }
}

TEST(VoicePacketTest, HeaderIsLittleEndianFieldByField) {
    const std::vector<uint8_t> bytes = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                        14, 15, 0x05, 0x00, 0x00, 0x80, 0x04, 0x03, 0x02, 0x01, 0x94, 0x00, 0x0A, 0xEE};
    VoicePacketHeader h;
    ASSERT_TRUE(read_voice_header(bytes.data(), bytes.size(), h));
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(h.token.bytes[i], i);
    // Fields read low byte first: 05 00 00 80 gives 0x80000005, and 94 00 gives 148.
    EXPECT_EQ(h.channel_id, 0x80000005u);
    EXPECT_EQ(h.sequence, 0x01020304u);
    EXPECT_EQ(h.payload_length, 148);
    EXPECT_EQ(h.flags, 0x0A);
    EXPECT_EQ(h.reserved, 0xEE);
    EXPECT_TRUE(h.has(VoicePacketFlag::Directed));
    EXPECT_TRUE(h.has(VoicePacketFlag::Video));
    EXPECT_FALSE(h.has(VoicePacketFlag::VideoAlt));

    // Writing the decoded header back must give the same bytes, so read and write agree on each
    // field's width and order.
    std::vector<uint8_t> written(VOICE_HEADER_SIZE);
    write_voice_header(h, written.data());
    EXPECT_EQ(written, bytes);

    VoicePacketHeader untouched;
    EXPECT_FALSE(read_voice_header(bytes.data(), VOICE_HEADER_SIZE - 1, untouched));
    // The refused short read leaves channel_id at its default of 0.
    EXPECT_EQ(untouched.channel_id, 0u);
}

}  // namespace
}  // namespace orvane
