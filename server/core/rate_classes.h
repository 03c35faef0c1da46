// Every rate class once: its name (in logs, and after "rl_" in the
// configuration file), its built-in limit, and the setting that replaces that
// limit where the operator may change it. The server sets every class from
// this table at start, so no class can be asked for without a limit.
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
    RateLimitConfig ServerConfig::*setting = nullptr;  // null: not configurable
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
    {Rate::SoundboardPlay, "soundboard_play", {0.5, 3}},
    {Rate::StatusProbe, "status_probe", {0.2, 3}},
    {Rate::TotpSetup, "totp_setup", {0.083, 5}},
    {Rate::Typing, "typing", {1, 5}},
    {Rate::LinkPreview, "link_preview", {2, 20}},
    {Rate::MessagePeek, "message_peek", {5, 30}},
    {Rate::VideoCtrl, "video_ctrl", {4, 20}},
    {Rate::P2pSignal, "p2p_signal", {20, 200}},
    {Rate::P2pTurn, "p2p_turn", {0.2, 6}},
    {Rate::Report, "report", {0.1, 5}},
    {Rate::Webhook, "webhook", {1, 5}},
    {Rate::Slash, "slash", {1, 5}},
    {Rate::VoiceInvite, "voice_invite", {0.2, 5}},
    {Rate::AccountSecret, "account_secret", {0.05, 5}},
    {Rate::Reaction, "reaction", {5, 20}},
    {Rate::Dm, "dm", {5, 10}},
    {Rate::ChannelCreate, "channel_create", {0.2, 10}},
    {Rate::Status, "status", {0.5, 5}},    // status and custom status: each change fans out
    {Rate::Profile, "profile", {0.2, 5}},  // bio and avatar
    {Rate::VoiceState, "voice_state", {4, 20}},  // voice flags and whisper lists: each fans out
    {Rate::Rules, "rules", {0.2, 10}},  // accepting or setting the server rules: each writes and fans out
    {Rate::Moderation, "moderation", {1, 30}},   // role and ban changes: each writes, a role change fans out
    {Rate::MemberList, "member_list", {5, 30}},  // each page reads every matching account
}};

constexpr bool rate_classes_in_enum_order() {
    for (std::size_t i = 0; i < RATE_CLASSES.size(); ++i)
        if (static_cast<std::size_t>(RATE_CLASSES[i].rate) != i) return false;
    return true;
}
static_assert(rate_classes_in_enum_order(), "RATE_CLASSES must list every Rate once, in the enum's order");

constexpr const RateClass& rate_class(Rate r) { return RATE_CLASSES[static_cast<std::size_t>(r)]; }

// The limit of class `r` under `config`: its setting where it has one.
inline RateLimitConfig rate_limit(const ServerConfig& config, Rate r) {
    const RateClass& c = rate_class(r);
    return c.setting ? config.*c.setting : c.default_limit;
}

}  // namespace orvane::server
