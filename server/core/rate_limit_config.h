// The rate classes, and the settings of one: a token bucket refilled at
// `rate` tokens per second and holding at most `burst` tokens. Every class
// gets its settings from the table in rate_classes.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::server {

enum class Rate : uint8_t {
    Login,
    Register,
    Message,
    Media,
    Friend,
    Join,
    DmCreate,
    SoundboardPlay,
    StatusProbe,
    TotpSetup,
    Typing,
    LinkPreview,
    MessagePeek,
    VideoCtrl,
    P2pSignal,
    P2pTurn,
    Report,
    Webhook,
    Slash,
    VoiceInvite,
    AccountSecret,
    Reaction,
    Dm,
    ChannelCreate,
    Status,
    Profile,
    VoiceState,
    Rules,
    Moderation,
    MemberList,
    FanoutBytes,
};
inline constexpr std::size_t RATE_CLASS_COUNT = static_cast<std::size_t>(Rate::FanoutBytes) + 1;

struct RateLimitConfig {
    double rate = 0;   // tokens per second
    double burst = 0;  // bucket size, also the content of a new bucket

    bool operator==(const RateLimitConfig&) const = default;
};

}  // namespace orvane::server
