// The built-in reaction emoji: ids as carried on the wire, names for display,
// and the cell of each picture in the 8 x 4 sprite sheet clients ship.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

struct ReactionEmoji {
    std::string_view id;
    std::string_view display_name;
    std::uint8_t column;
    std::uint8_t row;
};

inline constexpr std::array<ReactionEmoji, 32> REACTION_EMOJIS{{
    {"thumbs_up", "Thumbs Up", 0, 0},
    {"thumbs_down", "Thumbs Down", 1, 0},
    {"heart", "Heart", 2, 0},
    {"laugh", "Laughing", 3, 0},
    {"joy", "Tears of Joy", 4, 0},
    {"smile", "Smile", 5, 0},
    {"wink", "Wink", 6, 0},
    {"thinking", "Thinking", 7, 0},
    {"sad", "Sad", 0, 1},
    {"cry", "Crying", 1, 1},
    {"angry", "Angry", 2, 1},
    {"scream", "Scream", 3, 1},
    {"surprised", "Surprised", 4, 1},
    {"eyes", "Eyes", 5, 1},
    {"fire", "Fire", 6, 1},
    {"hundred", "100", 7, 1},
    {"clap", "Clap", 0, 2},
    {"pray", "Pray", 1, 2},
    {"wave", "Wave", 2, 2},
    {"ok_hand", "OK Hand", 3, 2},
    {"muscle", "Muscle", 4, 2},
    {"star", "Star", 5, 2},
    {"sparkles", "Sparkles", 6, 2},
    {"party", "Party Popper", 7, 2},
    {"check", "Check Mark", 0, 3},
    {"x_mark", "Cross Mark", 1, 3},
    {"skull", "Skull", 2, 3},
    {"rocket", "Rocket", 3, 3},
    {"brain", "Brain", 4, 3},
    {"crown", "Crown", 5, 3},
    {"poop", "Poop", 6, 3},
    {"sunglasses", "Sunglasses", 7, 3},
}};

inline constexpr std::string_view CUSTOM_EMOJI_PREFIX = "custom:";

// Byte-for-byte, so "Thumbs_up" is not a built-in id.
constexpr bool is_builtin_emoji_id(std::string_view id) {
    for (const auto& e : REACTION_EMOJIS)
        if (e.id == id) return true;
    return false;
}

// A custom emoji id: "custom:" and a name of 1 to CUSTOM_EMOJI_NAME_MAX
// ASCII letters, digits or underscores. Whether that emoji exists is not
// checked. The same rule for reactions and flairs, so what one accepts the
// other can show; the bound keeps a message's reaction list small.
inline constexpr std::size_t CUSTOM_EMOJI_NAME_MAX = 32;

constexpr bool is_custom_emoji_id(std::string_view id) {
    if (!id.starts_with(CUSTOM_EMOJI_PREFIX)) return false;
    const std::string_view name = id.substr(CUSTOM_EMOJI_PREFIX.size());
    if (name.empty() || name.size() > CUSTOM_EMOJI_NAME_MAX) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// What a channel or direct-message reaction may carry: a built-in id or a
// custom emoji id.
constexpr bool is_reaction_emoji_id(std::string_view id) { return is_builtin_emoji_id(id) || is_custom_emoji_id(id); }

// Distinct emoji one message may carry (channel, thread and direct messages):
// a reaction with an emoji already on the message is always taken, a new one
// past this is refused. Keeps every page holding the message bounded.
inline constexpr std::size_t MAX_REACTION_EMOJIS_PER_MESSAGE = 20;

// `distinct`: the emoji on the message now; `present`: the one asked for is among them.
constexpr bool reaction_emoji_fits(std::size_t distinct, bool present) {
    return present || distinct < MAX_REACTION_EMOJIS_PER_MESSAGE;
}

}  // namespace orvane
