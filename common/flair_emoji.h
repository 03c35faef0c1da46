// Which emoji ids a flair may show: the reaction rule (a built-in id, or a
// custom id whose name is 1 to 32 ASCII letters, digits or underscores), so a
// flair can render whatever a member may react with.
#pragma once

#include <string_view>

#include "common/reaction_emojis.h"

namespace orvane {

constexpr bool is_flair_emoji_id(std::string_view id) { return is_reaction_emoji_id(id); }

}  // namespace orvane
