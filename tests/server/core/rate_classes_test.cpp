// Every rate class with the limit the server gives it, and the settings of the
// configuration file landing on their own class and no other.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "server/config/config_file.h"
#include "server/core/rate_classes.h"
#include "tests/support/temp_dir.h"

using namespace orvane::server;
using orvane::test::TempDir;

namespace {

struct Expected {
    Rate rate;
    const char* name;
    RateLimitConfig limit;  // with the built-in settings
    const char* setting;    // the configuration key, or null
};

const Expected EXPECTED[] = {
    {Rate::Login, "login", {0.5, 5}, "rl_login"},
    {Rate::Register, "register", {0.1, 3}, "rl_register"},
    {Rate::Message, "message", {5, 10}, "rl_message"},
    {Rate::Media, "media", {0.5, 3}, "rl_media"},
    {Rate::Friend, "friend", {1, 5}, "rl_friend"},
    {Rate::Join, "join", {2, 5}, "rl_join"},
    {Rate::DmCreate, "dm_create", {1, 5}, "rl_dm_create"},
    {Rate::SoundboardPlay, "soundboard_play", {0.5, 3}, nullptr},
    {Rate::StatusProbe, "status_probe", {0.2, 3}, nullptr},
    {Rate::TotpSetup, "totp_setup", {0.083, 5}, nullptr},
    {Rate::Typing, "typing", {1, 5}, nullptr},
    {Rate::LinkPreview, "link_preview", {2, 20}, nullptr},
    {Rate::MessagePeek, "message_peek", {5, 30}, nullptr},
    {Rate::VideoCtrl, "video_ctrl", {4, 20}, nullptr},
    {Rate::P2pSignal, "p2p_signal", {20, 200}, nullptr},
    {Rate::P2pTurn, "p2p_turn", {0.2, 6}, nullptr},
    {Rate::Report, "report", {0.1, 5}, nullptr},
    {Rate::Webhook, "webhook", {1, 5}, nullptr},
    {Rate::Slash, "slash", {1, 5}, nullptr},
    {Rate::VoiceInvite, "voice_invite", {0.2, 5}, nullptr},
    {Rate::AccountSecret, "account_secret", {0.05, 5}, nullptr},
    {Rate::Reaction, "reaction", {5, 20}, nullptr},
    {Rate::Dm, "dm", {5, 10}, nullptr},
    {Rate::ChannelCreate, "channel_create", {0.2, 10}, nullptr},
    {Rate::Status, "status", {0.5, 5}, nullptr},
    {Rate::Profile, "profile", {0.2, 5}, nullptr},
    {Rate::VoiceState, "voice_state", {4, 20}, nullptr},
    {Rate::Rules, "rules", {0.2, 10}, nullptr},
    {Rate::Moderation, "moderation", {1, 30}, nullptr},
    {Rate::MemberList, "member_list", {5, 30}, nullptr},
};

}  // namespace

TEST(RateClasses, EveryClassHasItsLimit) {
    ASSERT_EQ(std::size(EXPECTED), RATE_CLASS_COUNT);
    const ServerConfig defaults;
    for (std::size_t i = 0; i < RATE_CLASS_COUNT; ++i) {
        const Expected& e = EXPECTED[i];
        SCOPED_TRACE(e.name);
        ASSERT_EQ(e.rate, static_cast<Rate>(i));
        EXPECT_EQ(rate_class(e.rate).name, e.name);
        EXPECT_EQ(rate_class(e.rate).default_limit, e.limit);
        const RateLimitConfig limit = rate_limit(defaults, e.rate);
        EXPECT_EQ(limit, e.limit);
        EXPECT_GT(limit.rate, 0);
        EXPECT_GE(limit.burst, 1);
    }
}

TEST(RateClasses, SettingsReplaceTheLimitOfTheirOwnClassOnly) {
    std::string text;
    for (std::size_t i = 0; i < RATE_CLASS_COUNT; ++i)
        if (EXPECTED[i].setting)
            text += std::string(EXPECTED[i].setting) + "=" + std::to_string(100 + i) + "," + std::to_string(1000 + i) + "\n";
    TempDir dir;
    ServerConfig config;
    testing::internal::CaptureStdout();
    load_config_file(dir.write("rates.ini", text), config);
    testing::internal::GetCapturedStdout();

    for (std::size_t i = 0; i < RATE_CLASS_COUNT; ++i) {
        const Expected& e = EXPECTED[i];
        SCOPED_TRACE(e.name);
        const RateLimitConfig want =
            e.setting ? RateLimitConfig{100.0 + static_cast<double>(i), 1000.0 + static_cast<double>(i)} : e.limit;
        EXPECT_EQ(rate_limit(config, e.rate), want);
    }
}
