// Which emoji ids a flair may show. Stricter than a reaction: a custom id
// must name something a flair can render, so its name is 1 to 32 ASCII
// letters, digits or underscores (whether that emoji exists is not checked).
#pragma once

#include <string_view>

#include "common/reaction_emojis.h"

namespace orvane {

inline constexpr std::size_t FLAIR_CUSTOM_NAME_MAX = 32;

constexpr bool is_flair_emoji_id(std::string_view id) {
    if (is_builtin_emoji_id(id)) return true;
    if (!id.starts_with(CUSTOM_EMOJI_PREFIX)) return false;
    const std::string_view name = id.substr(CUSTOM_EMOJI_PREFIX.size());
    if (name.empty() || name.size() > FLAIR_CUSTOM_NAME_MAX) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace orvane
