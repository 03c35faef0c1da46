// Server theme, status, image and runtime-setting records.
#include <gtest/gtest.h>

#include "common/protocol/server_settings_records.h"
#include "tests/support/record_sweep.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::test;

TEST(ServerSettingsRecords, ThemeColoursAreFourSinglesInRgbaOrder) {
    ServerThemeMessage none;
    none.theme_name = "dark";
    // With no colours, the theme is the name followed by a u16 count of 0.
    EXPECT_EQ(to_bytes(none), cat({wire_str("dark"), hex("00 00")}));

    ServerThemeMessage t;
    t.theme_name = "dark";
    t.colors = {{"accent", 1.0f, 0.5f, 2.0f, -1.0f}};  // no range is imposed
    const auto want = cat({wire_str("dark"), hex("01 00"), wire_str("accent"),
                           hex("00 00 80 3F  00 00 00 3F  00 00 00 40  00 00 80 BF")});
    EXPECT_EQ(to_bytes(t), want);
    ServerThemeMessage back;
    ASSERT_TRUE(from_bytes(want, back));
    ASSERT_EQ(back.colors.size(), 1u);
    // The fourth float decodes into alpha, which confirms the R, G, B, A order.
    EXPECT_EQ(back.colors[0].a, -1.0f);
}

TEST(ServerSettingsRecords, EmptyIconUploadIsRemoval) {
    ServerIconUpload up;
    // The buffer is filled first, so the test shows that a zero length clears it.
    up.image_data = {1};
    ASSERT_TRUE(from_bytes(hex("00 00 00 00"), up));
    EXPECT_TRUE(up.image_data.empty());
}

TEST(ServerSettingsRecords, SettingUpdateCutInsideValueFails) {
    ServerSettingUpdateRequest r;
    ASSERT_TRUE(from_bytes(cat({wire_str("motd"), wire_str("hello")}), r));
    EXPECT_EQ(r.key, "motd");
    EXPECT_EQ(r.value, "hello");
    ServerSettingUpdateRequest cut;
    // The value's length 0x0005 promises five bytes, but only "he" follows.
    EXPECT_FALSE(from_bytes(cat({wire_str("motd"), hex("05 00 68 65")}), cut));
}

// Records with several fields of one kind, where a swap would not show in a round trip.
TEST(ServerSettingsRecords, SameKindFieldsInTableOrder) {
    // Upd is success, key, value, message. Status is name, fingerprint, two u32 counts and a u8.
    // Each settings entry is key, value and two flag bytes. The role icon is a u32 role and a
    // u32-length image.
    ServerSettingUpdateResponse upd{false, "k", "", "Unknown setting: k"};
    ServerStatusResponse status{"name", "fp", 1, 2, 6, "motd"};
    ServerSettingsResponse settings{{{"server_password", "********", true, false}, {"tcp_port", "9000", false, true}}};
    RoleIconUpload icon{3, {0xAB}};
    struct Case {
        const char* name;
        std::vector<uint8_t> got, want;
    };
    const Case cases[] = {
        {"ServerSettingUpdateResponse", to_bytes(upd),
         cat({hex("00"), wire_str("k"), wire_str(""), wire_str("Unknown setting: k")})},
        {"ServerStatusResponse", to_bytes(status),
         cat({wire_str("name"), wire_str("fp"), hex("01 00 00 00  02 00 00 00  06"), wire_str("motd")})},
        {"ServerSettingsResponse", to_bytes(settings),
         cat({hex("02 00"), wire_str("server_password"), wire_str("********"), hex("01 00"), wire_str("tcp_port"),
              wire_str("9000"), hex("00 01")})},
        {"RoleIconUpload", to_bytes(icon), hex("03 00 00 00  01 00 00 00 AB")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

SWEEP_RECORDS(ServerSettingsRecordsSweep, ServerThemeColor, ServerThemeMessage, ServerStatusResponse, ServerIconUpload,
              ServerIconBroadcast, ServerBannerUpload, ServerBannerBroadcast, RoleIconUpload, ServerIconUploadResponse,
              ServerBannerUploadResponse, RoleIconUploadResponse, OwnershipTransferRequest, OwnershipTransferResponse,
              ServerSettingEntry, ServerSettingsResponse, ServerSettingUpdateRequest, ServerSettingUpdateResponse)
