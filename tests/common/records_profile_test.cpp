// Reaction, custom-emoji, avatar, bio and per-user setting records.
#include <gtest/gtest.h>

#include "common/protocol/profile_records.h"
#include "tests/support/record_sweep.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::test;

// The image is filled first so the test can show that a zero u32 length replaces it with an empty
// buffer.
TEST(ProfileRecords, EmptyAvatarUploadDecodesAsRemoval) {
    UserAvatarUpload u;
    u.image_data = {1};
    ASSERT_TRUE(from_bytes(hex("00 00 00 00"), u));
    EXPECT_TRUE(u.image_data.empty());
    UserAvatarUpload cut;
    // A length of 2 followed by a single byte fails.
    EXPECT_FALSE(from_bytes(hex("02 00 00 00 01"), cut));
}

TEST(ProfileRecords, ReactionAddAndRemoveShareOneLayout) {
    // A u64 message id of 9 is followed by the emoji string. Both record types read this same
    // input.
    const auto in = cat({hex("09 00 00 00 00 00 00 00"), wire_str("thumbs_up")});
    ReactionAdd add;
    ReactionRemove remove;
    ASSERT_TRUE(from_bytes(in, add));
    ASSERT_TRUE(from_bytes(in, remove));
    EXPECT_EQ(remove.message_id, 9u);
    EXPECT_EQ(remove.emoji_id, "thumbs_up");
    // Both record types re-encode to the exact input, which shows that they share one layout.
    EXPECT_EQ(to_bytes(add), in);
    EXPECT_EQ(to_bytes(remove), in);
}

// Each record below has its fields set to distinct values, so a swap of two fields of the same
// kind would change the bytes.
TEST(ProfileRecords, SameWidthFieldsInTableOrder) {
    ReactionBroadcast r;
    r.message_id = 1;
    r.channel_id = 2;
    r.emoji_id = "e";
    r.user_id = 3;
    r.username = "u";
    r.added = 0;
    CustomEmojiUploadResponse up;
    up.status = 1;
    up.message = "";
    up.emoji_id = "custom:cat";
    CustomEmojiListResponse list;
    list.emojis.resize(1);
    list.emojis[0] = {"custom:cat", "cat", 2, {0xAA, 0xBB}};
    UserAvatarResponse avatar;
    avatar.user_id = 4;
    avatar.found = true;
    avatar.image_data = {0x01};
    UserSettingResponse setting;
    setting.success = false;
    setting.key = "k";
    setting.value = "v";
    struct Case {
        const char* name;
        std::vector<uint8_t> got, want;
    };
    // In ReactionBroadcast, the u64 message id comes before the u32 channel, and the added flag is
    // last. The upload response is status 01, an empty message (00 00), then the emoji id. The
    // list entry is id, name, u32 2, then a u32-length image of 2 bytes.
    const Case cases[] = {
        {"ReactionBroadcast", to_bytes(r),
         cat({hex("01 00 00 00 00 00 00 00  02 00 00 00"), wire_str("e"), hex("03 00 00 00"), wire_str("u"),
              hex("00")})},
        {"CustomEmojiUploadResponse", to_bytes(up), cat({hex("01  00 00"), wire_str("custom:cat")})},
        {"CustomEmojiListResponse", to_bytes(list),
         cat({hex("01 00"), wire_str("custom:cat"), wire_str("cat"), hex("02 00 00 00  02 00 00 00 AA BB")})},
        {"UserAvatarResponse", to_bytes(avatar), hex("04 00 00 00  01  01 00 00 00 01")},
        {"UserSettingResponse", to_bytes(setting), cat({hex("00"), wire_str("k"), wire_str("v")})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ProfileRecords, SettingsBulkCountIsU32AndCappedAt1000) {
    // This writes a u32 pair count followed by `present` key/value string pairs, with keys "k0",
    // "k1" and so on.
    auto pairs = [](uint32_t count, uint32_t present) {
        BinaryWriter w;
        w.write_u32(count);
        for (uint32_t i = 0; i < present; ++i) {
            // Appended: GCC 12 misreads "k" + string as an overlapping copy (-Wrestrict).
            w.write_string(std::string("k").append(std::to_string(i)));
            w.write_string("v");
        }
        return w.data();
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool ok;
    };
    // The cap is inclusive at 1000. The last case announces one pair but supplies only its key, so
    // reading the value fails.
    const Case cases[] = {
        {"empty", pairs(0, 0), true},
        {"1000 pairs", pairs(1000, 1000), true},
        {"1001 pairs with the bytes present", pairs(1001, 1001), false},
        {"value missing in the last pair", cat({pairs(1, 0), wire_str("k")}), false},
    };
    for (const auto& c : cases) {
        UserSettingsBulkResponse r;
        EXPECT_EQ(from_bytes(c.input, r), c.ok) << c.name;
    }
    UserSettingsBulkResponse r;
    // The second decoded pair must be key "k1", which shows that the pairs keep the order they
    // were written in.
    ASSERT_TRUE(from_bytes(pairs(2, 2), r));
    ASSERT_EQ(r.settings.size(), 2u);
    EXPECT_EQ(r.settings[1].key, "k1");
    EXPECT_EQ(r.settings[1].value, "v");
}

SWEEP_RECORDS(ProfileRecordsSweep, ReactionAdd, ReactionRemove, ReactionBroadcast, CustomEmojiUpload,
              CustomEmojiUploadResponse, CustomEmojiDelete, CustomEmojiDescriptor, CustomEmojiListResponse,
              UserAvatarUpload, UserAvatarUploadResponse, UserAvatarBroadcast, UserAvatarRequest, UserAvatarResponse,
              UserBioUpdate, UserBioUpdateResponse, UserSettingUpdate, UserSettingResponse, UserSettingEntry,
              UserSettingsBulkResponse)
