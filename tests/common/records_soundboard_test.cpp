// Soundboard and link-preview records.
#include <gtest/gtest.h>

#include "common/protocol/soundboard_records.h"
#include "tests/support/record_sweep.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::test;

// The entry is written as a little-endian u32 id, the name string, a u64 media id, the duration as
// four little-endian IEEE bytes (3.0f is 0x40400000, so 00 00 40 40) and the emoji string; reading
// those bytes back must give 3.0f exactly.
TEST(SoundboardRecords, EntryDurationIsAnIeeeSingle) {
    SoundboardEntry e;
    e.id = 1;
    e.name = "horn";
    e.media_id = 2;
    e.duration_sec = 3.0f;
    e.emoji_id = "tada";
    const auto want =
        cat({hex("01 00 00 00"), wire_str("horn"), hex("02 00 00 00 00 00 00 00  00 00 40 40"), wire_str("tada")});
    EXPECT_EQ(to_bytes(e), want);
    SoundboardEntry back;
    ASSERT_TRUE(from_bytes(want, back));
    EXPECT_EQ(back.duration_sec, 3.0f);
}

TEST(SoundboardRecords, EmojiIdIsAnOptionalTail) {
    SoundboardUpload up;
    // An upload with nothing after its eight-byte media id still parses and leaves the emoji id
    // empty, whereas only seven media bytes are refused.
    ASSERT_TRUE(from_bytes(cat({wire_str("horn"), hex("07 00 00 00 00 00 00 00")}), up));
    EXPECT_EQ(up.name, "horn");
    EXPECT_EQ(up.media_id, 7u);
    EXPECT_EQ(up.emoji_id, "");
    SoundboardUpload cut;
    EXPECT_FALSE(from_bytes(cat({wire_str("horn"), hex("07 00 00 00 00 00 00")}), cut)) << "media id is required";

    SoundboardEntry e;
    // 00 00 80 3F is 1.0f; an entry that ends right after its duration also leaves the emoji id
    // empty.
    ASSERT_TRUE(from_bytes(cat({hex("01 00 00 00"), wire_str("a"), hex("02 00 00 00 00 00 00 00  00 00 80 3F")}), e));
    EXPECT_EQ(e.duration_sec, 1.0f);
    EXPECT_EQ(e.emoji_id, "");

    // The last entry of a list may end after its duration.
    SoundboardListResponse l;
    // The leading 01 00 is read as a count of one entry, and that entry has no emoji tail.
    ASSERT_TRUE(from_bytes(cat({hex("01 00  01 00 00 00"), wire_str("a"),
                                  hex("02 00 00 00 00 00 00 00  00 00 80 3F")}),
                             l));
    EXPECT_EQ(l.sounds.size(), 1u);
}

TEST(SoundboardRecords, SameWidthFieldsInTableOrder) {
    SoundboardPlay play;
    play.sound_id = 1;
    play.user_id = 2;
    SoundboardUploadResponse up;
    up.success = true;
    up.sound_id = 3;
    up.message = "m";
    LinkPreviewResponse resp;
    resp.message_id = 1;
    resp.channel_id = 2;
    resp.preview = {"u", "t", "d", "i", "s", {0xCC}};
    resp.ok = true;
    struct Case {
        const char* name;
        std::vector<uint8_t> got, want;
    };
    // The expected bytes spell out the widths: a one-byte success flag before the u32 sound id,
    // and the preview's byte list as a u32 length of 1 then 0xCC, followed by the ok byte 01.
    const Case cases[] = {
        {"SoundboardPlay", to_bytes(play), hex("01 00 00 00  02 00 00 00")},
        {"SoundboardUploadResponse", to_bytes(up), cat({hex("01  03 00 00 00"), wire_str("m")})},
        {"LinkPreviewResponse", to_bytes(resp),
         cat({hex("01 00 00 00 00 00 00 00  02 00 00 00"), wire_str("u"), wire_str("t"), wire_str("d"),
              wire_str("i"), wire_str("s"), hex("01 00 00 00 CC  01")})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

SWEEP_RECORDS(SoundboardRecordsSweep, SoundboardUpload, SoundboardUploadResponse, SoundboardEntry,
              SoundboardListResponse, SoundboardPlay, SoundboardDelete, SoundboardDeleteResponse, SoundboardUpdate,
              LinkPreviewRequest, LinkPreviewData, LinkPreviewResponse)
