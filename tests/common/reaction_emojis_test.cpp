/*
 * Checks the reaction emoji table and the id checks built on it. Entries must fill an eight-column
 * sprite sheet left to right, then top to bottom, with 32 distinct ids. An id passes either as a
 * built-in id written exactly as in the table, or as "custom:" followed by a name of 1 to 32
 * characters. The cases accept letters, digits and underscores, and refuse hyphens, spaces,
 * non-ASCII bytes, NUL and colons.
 */
#include "common/reaction_emojis.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvane {
namespace {

TEST(ReactionEmojis, TableFillsTheSpriteSheetOnceInOrder) {
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < REACTION_EMOJIS.size(); ++i) {
        const auto& e = REACTION_EMOJIS[i];
        // Entry i sits at column i % 8 and row i / 8; entry 9, for example, must be at column 1,
        // row 1.
        EXPECT_EQ(e.column, i % 8) << e.id;
        EXPECT_EQ(e.row, i / 8) << e.id;
        EXPECT_FALSE(e.display_name.empty());
        ids.insert(e.id);
    }
    EXPECT_EQ(ids.size(), 32u);
    EXPECT_EQ(REACTION_EMOJIS.front().id, "thumbs_up");
    EXPECT_EQ(REACTION_EMOJIS.back().id, "sunglasses");
}

// Channel and direct-message reactions; flairs take the same rule.
TEST(ReactionEmojis, BuiltInIdsOrCustomNamesOfOneTo32Characters) {
    const std::string name32(32, 'z');
    struct Case { std::string id; bool ok; };
    const Case cases[] = {
        {"thumbs_up", true},
        {"hundred", true},
        {"Thumbs_up", false},
        {"thumbs_up ", false},
        {"custom:", false},                  // 0 characters
        {"custom:a", true},                  // 1
        {"custom:" + name32, true},          // 32
        {"custom:" + name32 + "9", false},   // 33
        {"custom:Party_Parrot_2", true},
        {"custom:party-parrot", false},
        {"custom:party parrot", false},
        {"custom:caf\xC3\xA9", false},
        {"custom:\xF0\x9F\x8E\x89", false},  // an emoji character is no custom name
        {std::string("custom:a\0b", 10), false},
        {"custom:a:b", false},
        {"custom", false},
        {"Custom:a", false},
        {"", false},
        {"\xF0\x9F\x8E\x89", false},         // channel reactions take no raw emoji, as before
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_reaction_emoji_id(c.id), c.ok) << "'" << c.id << "'";
        // is_custom_emoji_id agrees with is_reaction_emoji_id only on "custom:" ids and refuses
        // every built-in id, even a valid one.
        EXPECT_EQ(is_custom_emoji_id(c.id), c.ok && c.id.starts_with("custom:")) << "'" << c.id << "'";
    }
    // Both calls run in a static_assert, so the check can be evaluated at compile time.
    static_assert(is_reaction_emoji_id("custom:_") && !is_reaction_emoji_id("custom:"));
}

}  // namespace
}  // namespace orvane
