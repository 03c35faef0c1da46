// The built-in reaction emoji: ids as carried on the wire, names for display,
// and the cell of each picture in the 8 x 4 sprite sheet clients ship.
#pragma once

#include <array>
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

// What a reaction may carry: a built-in id, or "custom:" and anything after
// it (the name is not looked up, so "custom:" alone passes).
constexpr bool is_reaction_emoji_id(std::string_view id) {
    return id.starts_with(CUSTOM_EMOJI_PREFIX) || is_builtin_emoji_id(id);
}

}  // namespace orvane
