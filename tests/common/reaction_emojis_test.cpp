#include "common/reaction_emojis.h"

#include <gtest/gtest.h>

#include <set>

namespace orvane {
namespace {

TEST(ReactionEmojis, TableFillsTheSpriteSheetOnceInOrder) {
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < REACTION_EMOJIS.size(); ++i) {
        const auto& e = REACTION_EMOJIS[i];
        EXPECT_EQ(e.column, i % 8) << e.id;
        EXPECT_EQ(e.row, i / 8) << e.id;
        EXPECT_FALSE(e.display_name.empty());
        ids.insert(e.id);
    }
    EXPECT_EQ(ids.size(), 32u);
    EXPECT_EQ(REACTION_EMOJIS.front().id, "thumbs_up");
    EXPECT_EQ(REACTION_EMOJIS.back().id, "sunglasses");
}

TEST(ReactionEmojis, AcceptsBuiltInIdsAndCustomPrefix) {
    struct Case { std::string_view id; bool ok; };
    for (const Case& c : {Case{"thumbs_up", true}, Case{"Thumbs_up", false},
                          Case{"thumbs_up ", false}, Case{"custom:", true},
                          Case{"custom:party", true}, Case{"custom", false},
                          Case{"", false}, Case{"hundred", true}})
        EXPECT_EQ(is_reaction_emoji_id(c.id), c.ok) << "'" << c.id << "'";
}

}  // namespace
}  // namespace orvane
