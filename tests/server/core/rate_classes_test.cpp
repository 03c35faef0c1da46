// Every rate class with the limit the server gives it, and the settings of the
// configuration file landing on their own class and no other.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "server/config/config_file.h"
#include "server/config/config_template.h"
#include "server/core/rate_classes.h"
#include "tests/support/temp_dir.h"

using namespace orvane::server;
using orvane::test::TempDir;

namespace {

struct Expected {
    Rate rate;
    const char* name;
    RateLimitConfig limit;  // with the built-in settings
    const char* setting;    // the configuration key
};

// One row per rate class, in the order of the Rate enumeration: row i must hold Rate value i, so a
// new class goes in at the position of its enumerator. Each limit pairs a refill rate with a
// burst; login, for example, refills at 0.5 with a burst of 5.
const Expected EXPECTED[] = {
    {Rate::Login, "login", {0.5, 5}, "rl_login"},
    {Rate::Register, "register", {0.1, 3}, "rl_register"},
    {Rate::Message, "message", {5, 10}, "rl_message"},
    {Rate::Media, "media", {0.5, 3}, "rl_media"},
    {Rate::Friend, "friend", {1, 5}, "rl_friend"},
    {Rate::Join, "join", {2, 5}, "rl_join"},
    {Rate::DmCreate, "dm_create", {1, 5}, "rl_dm_create"},
    {Rate::SoundboardPlay, "soundboard_play", {0.5, 3}, "rl_soundboard_play"},
    {Rate::StatusProbe, "status_probe", {0.2, 3}, "rl_status_probe"},
    {Rate::TotpSetup, "totp_setup", {0.083, 5}, "rl_totp_setup"},
    {Rate::Typing, "typing", {1, 5}, "rl_typing"},
    {Rate::LinkPreview, "link_preview", {2, 20}, "rl_link_preview"},
    {Rate::MessagePeek, "message_peek", {5, 30}, "rl_message_peek"},
    {Rate::VideoCtrl, "video_ctrl", {4, 20}, "rl_video_ctrl"},
    {Rate::P2pSignal, "p2p_signal", {20, 200}, "rl_p2p_signal"},
    {Rate::P2pTurn, "p2p_turn", {0.2, 6}, "rl_p2p_turn"},
    {Rate::Report, "report", {0.1, 5}, "rl_report"},
    {Rate::Webhook, "webhook", {1, 5}, "rl_webhook"},
    {Rate::Slash, "slash", {1, 5}, "rl_slash"},
    {Rate::VoiceInvite, "voice_invite", {0.2, 5}, "rl_voice_invite"},
    {Rate::AccountSecret, "account_secret", {0.05, 5}, "rl_account_secret"},
    {Rate::Reaction, "reaction", {5, 20}, "rl_reaction"},
    {Rate::Dm, "dm", {5, 10}, "rl_dm"},
    {Rate::ChannelCreate, "channel_create", {0.2, 10}, "rl_channel_create"},
    {Rate::Status, "status", {0.5, 5}, "rl_status"},
    {Rate::Profile, "profile", {0.2, 5}, "rl_profile"},
    {Rate::VoiceState, "voice_state", {4, 20}, "rl_voice_state"},
    {Rate::Rules, "rules", {0.2, 10}, "rl_rules"},
    {Rate::Moderation, "moderation", {1, 30}, "rl_moderation"},
    {Rate::MemberList, "member_list", {5, 30}, "rl_member_list"},
    {Rate::FanoutBytes, "fanout_bytes", {64.0 * 1024 * 1024, 256.0 * 1024 * 1024}, "rl_fanout_bytes"},
};

}  // namespace

TEST(RateClasses, EveryClassHasItsLimit) {
    // The table must match the class count exactly, so the loop below can index both EXPECTED and
    // the enumeration without running past either end.
    ASSERT_EQ(std::size(EXPECTED), RATE_CLASS_COUNT);
    // A default-constructed ServerConfig carries no settings, so rate_limit has to give back each
    // class's built-in limit.
    const ServerConfig defaults;
    for (std::size_t i = 0; i < RATE_CLASS_COUNT; ++i) {
        const Expected& e = EXPECTED[i];
        SCOPED_TRACE(e.name);
        // A row out of enumeration order stops the test here, because every later row would then
        // be compared against the wrong class.
        ASSERT_EQ(e.rate, static_cast<Rate>(i));
        EXPECT_EQ(rate_class(e.rate).name, e.name);
        EXPECT_EQ(rate_class(e.rate).default_limit, e.limit);
        const RateLimitConfig limit = rate_limit(defaults, e.rate);
        EXPECT_EQ(limit, e.limit);
        // The rate must be above zero and the burst at least one. The limiter refuses everything
        // when the burst is below one token, and with a zero rate it never refills, so such a
        // built-in limit would quietly block the class.
        EXPECT_GT(limit.rate, 0);
        EXPECT_GE(limit.burst, 1);
    }
}

TEST(RateClasses, SettingsReplaceTheLimitOfTheirOwnClassOnly) {
    // Class i gets the setting 100+i,1000+i, so "rl_login=100,1000" and "rl_register=101,1001" are
    // written. Every key carries its own numbers, so a key applied to a neighbouring class shows
    // up as a mismatch.
    std::string text;
    for (std::size_t i = 0; i < RATE_CLASS_COUNT; ++i)
        text += std::string(EXPECTED[i].setting) + "=" + std::to_string(100 + i) + "," + std::to_string(1000 + i) +
                "\n";
    TempDir dir;
    ServerConfig config;
    // Whatever load_config_file prints to standard output is captured and discarded; only the
    // resulting config is checked.
    testing::internal::CaptureStdout();
    load_config_file(dir.write("rates.ini", text), config);
    testing::internal::GetCapturedStdout();

    for (std::size_t i = 0; i < RATE_CLASS_COUNT; ++i) {
        const Expected& e = EXPECTED[i];
        SCOPED_TRACE(e.name);
        // The values expected for row i match the text built above. Row 2, for example, must read
        // back as {102, 1002}.
        const RateLimitConfig want{100.0 + static_cast<double>(i), 1000.0 + static_cast<double>(i)};
        EXPECT_EQ(rate_limit(config, e.rate), want);
    }
}

// The operator finds every class in the template, at its built-in limit.
TEST(RateClasses, TheTemplateListsEveryClass) {
    const std::string text = config_template_text();
    ServerConfig from_template;
    apply_config_text(text, from_template);
    for (const Expected& e : EXPECTED) {
        SCOPED_TRACE(e.name);
        // The key is searched at the start of a line and followed by '=', so a commented-out or
        // renamed entry does not count.
        EXPECT_NE(text.find(std::string("\n") + e.setting + "="), std::string::npos);
        // Parsing the whole template must reproduce the built-in limits, so the template's values
        // cannot drift from the defaults in the table.
        EXPECT_EQ(rate_limit(from_template, e.rate), e.limit);
    }
}
