#include "common/utf8_cut.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

TEST(Utf8Prefix, NeverSplitsACharacter) {
    const std::string e_acute = "\xC3\xA9";           // 2 bytes
    const std::string euro = "\xE2\x82\xAC";           // 3 bytes
    const std::string emoji = "\xF0\x9F\x98\x80";      // 4 bytes
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"", 0, ""},
        {"ab" + e_acute, 3, "ab"},           // limit inside the 2-byte character
        {"ab" + e_acute, 4, "ab" + e_acute},
        {"a" + euro, 3, "a"},                // one and two bytes into the euro sign
        {"a" + euro + "b", 4, "a" + euro},
        {emoji + emoji, 7, emoji},
        {emoji, 3, ""},                      // nothing fits whole
        {"\x80\x80\x80", 2, ""},             // no character start at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_prefix(c.text, c.max), c.expected) << c.text.size() << " bytes cut at " << c.max;
    }
}

TEST(Excerpt, WholeWhenItFitsElseCutOnACharacterWithDots) {
    const std::string e_acute = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    } cases[] = {
        {"", 0, ""},
        {"", 5, ""},
        {"hello", 5, "hello"},             // exactly max: unchanged, no dots
        {"hello!", 5, "hello..."},         // one byte over
        {"abcd" + e_acute, 5, "abcd..."},  // limit inside a 2-byte character
        {"abc" + euro, 4, "abc..."},       // one byte into a 3-byte character
        {"ab" + euro, 4, "ab..."},         // two bytes into it
        {"a" + emoji, 4, "a..."},          // three bytes into a 4-byte character
        {"a" + emoji + "b", 5, "a" + emoji + "..."},
        {"\x80\x80\x80\x80", 3, "..."},    // only continuation bytes: nothing kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(excerpt(c.text, c.max), c.expected) << c.text.size() << " bytes cut at " << c.max;
    }
}

}  // namespace
}  // namespace orvane
