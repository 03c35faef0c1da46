// Every rate class once: its name (in logs, and after "rl_" in the
// configuration file), its built-in limit, and the setting that replaces that
// limit. The server sets every class from this table at start, so no class
// can be asked for without a limit, and the operator may tune each one.
#pragma once

#include <array>
#include <string_view>

#include "server/core/rate_limit_config.h"
#include "server/config/server_config.h"

namespace orvane::server {

struct RateClass {
    Rate rate;
    std::string_view name;
    RateLimitConfig default_limit;  // equal to ServerConfig's default where a setting exists
    RateLimitConfig ServerConfig::*setting = nullptr;
};

// In the enum's order: row i is class i.
inline constexpr std::array<RateClass, RATE_CLASS_COUNT> RATE_CLASSES{{
    {Rate::Login, "login", {0.5, 5}, &ServerConfig::rl_login},
    {Rate::Register, "register", {0.1, 3}, &ServerConfig::rl_register},
    {Rate::Message, "message", {5, 10}, &ServerConfig::rl_message},
    {Rate::Media, "media", {0.5, 3}, &ServerConfig::rl_media},
    {Rate::Friend, "friend", {1, 5}, &ServerConfig::rl_friend},
    {Rate::Join, "join", {2, 5}, &ServerConfig::rl_join},
    {Rate::DmCreate, "dm_create", {1, 5}, &ServerConfig::rl_dm_create},
    {Rate::SoundboardPlay, "soundboard_play", {0.5, 3}, &ServerConfig::rl_soundboard_play},
    {Rate::StatusProbe, "status_probe", {0.2, 3}, &ServerConfig::rl_status_probe},
    {Rate::TotpSetup, "totp_setup", {0.083, 5}, &ServerConfig::rl_totp_setup},
    {Rate::Typing, "typing", {1, 5}, &ServerConfig::rl_typing},
    {Rate::LinkPreview, "link_preview", {2, 20}, &ServerConfig::rl_link_preview},
    {Rate::MessagePeek, "message_peek", {5, 30}, &ServerConfig::rl_message_peek},
    {Rate::VideoCtrl, "video_ctrl", {4, 20}, &ServerConfig::rl_video_ctrl},
    {Rate::P2pSignal, "p2p_signal", {20, 200}, &ServerConfig::rl_p2p_signal},
    {Rate::P2pTurn, "p2p_turn", {0.2, 6}, &ServerConfig::rl_p2p_turn},
    {Rate::Report, "report", {0.1, 5}, &ServerConfig::rl_report},
    {Rate::Webhook, "webhook", {1, 5}, &ServerConfig::rl_webhook},
    {Rate::Slash, "slash", {1, 5}, &ServerConfig::rl_slash},
    {Rate::VoiceInvite, "voice_invite", {0.2, 5}, &ServerConfig::rl_voice_invite},
    {Rate::AccountSecret, "account_secret", {0.05, 5}, &ServerConfig::rl_account_secret},
    {Rate::Reaction, "reaction", {5, 20}, &ServerConfig::rl_reaction},
    {Rate::Dm, "dm", {5, 10}, &ServerConfig::rl_dm},
    {Rate::ChannelCreate, "channel_create", {0.2, 10}, &ServerConfig::rl_channel_create},
    {Rate::Status, "status", {0.5, 5}, &ServerConfig::rl_status},    // status and custom status: each change fans out
    {Rate::Profile, "profile", {0.2, 5}, &ServerConfig::rl_profile},  // bio and avatar
    // voice flags and whisper lists: each fans out
    {Rate::VoiceState, "voice_state", {4, 20}, &ServerConfig::rl_voice_state},
    // accepting or setting the server rules: each writes and fans out
    {Rate::Rules, "rules", {0.2, 10}, &ServerConfig::rl_rules},
    // role and ban changes: each writes, a role change fans out
    {Rate::Moderation, "moderation", {1, 30}, &ServerConfig::rl_moderation},
    {Rate::MemberList, "member_list", {5, 30}, &ServerConfig::rl_member_list},  // each page reads every matching account
    // Charged in bytes, not requests (fanout_budget.h).
    {Rate::FanoutBytes, "fanout_bytes", {64.0 * 1024 * 1024, 256.0 * 1024 * 1024}, &ServerConfig::rl_fanout_bytes},
}};

constexpr bool rate_classes_in_enum_order() {
    for (std::size_t i = 0; i < RATE_CLASSES.size(); ++i)
        if (static_cast<std::size_t>(RATE_CLASSES[i].rate) != i) return false;
    return true;
}
static_assert(rate_classes_in_enum_order(), "RATE_CLASSES must list every Rate once, in the enum's order");

constexpr bool rate_classes_all_configurable() {
    for (const RateClass& c : RATE_CLASSES)
        if (c.setting == nullptr) return false;
    return true;
}
static_assert(rate_classes_all_configurable(), "every rate class needs its rl_<name> setting in ServerConfig");

constexpr const RateClass& rate_class(Rate r) { return RATE_CLASSES[static_cast<std::size_t>(r)]; }

// The limit of class `r` under `config`.
inline RateLimitConfig rate_limit(const ServerConfig& config, Rate r) {
    return config.*rate_class(r).setting;
}

}  // namespace orvane::server
