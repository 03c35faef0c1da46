/*
 * Checks is_flair_emoji_id, which accepts lower-case built-in names and "custom:" followed by 1 to
 * 32 ASCII letters, digits or underscores. It rejects changed case in a name or the prefix, other
 * punctuation, non-ASCII and control bytes, an embedded NUL, and empty input. The static_assert
 * shows the check can run at compile time.
 */
#include "common/flair_emoji.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

TEST(FlairEmoji, BuiltInIdsAndStrictCustomNames) {
    const std::string letters32(32, 'a');
    struct Case { std::string id; bool ok; };
    const Case cases[] = {
        {"fire", true},
        {"sunglasses", true},
        {"fire_", false},
        {"Fire", false},
        {"custom:a", true},
        {"custom:" + letters32, true},
        {"custom:" + letters32 + "a", false},
        {"custom:Party_2", true},
        {"custom:", false},
        {"custom:a-b", false},
        {"custom:a b", false},
        {"custom:caf\xC3\xA9", false},
        {"custom:\x7F", false},
        {"custom", false},
        {"Custom:a", false},
        {"", false},
        {std::string("custom:a\0", 9), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_flair_emoji_id(c.id), c.ok) << "'" << c.id << "'";
    static_assert(is_flair_emoji_id("heart"));
}

}  // namespace
}  // namespace orvane
