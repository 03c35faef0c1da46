#include "common/post_refs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

TEST(PostRefs, RecogniserNeighboursAndRange) {
    struct Case {
        std::string text;
        size_t pos;
        bool match;
        uint64_t id = 0;
        uint64_t length = 0;
    } cases[] = {
        {">>5", 0, true, 5, 3},
        {">>>5", 0, false},                    // three signs: the digits do not follow the first two
        {">>>5", 1, false},                    // preceded by a third sign
        {"a>>5", 1, false},                    // preceded by a letter
        {"_>>5", 1, false},
        {"9>>5", 1, false},
        {" >>5", 1, true, 5, 3},
        {">>5a", 0, false},                    // followed by a letter
        {">>5_", 0, false},
        {">>5>", 0, false},
        {">>5,", 0, true, 5, 3},               // a comma ends it
        {"(>>5)", 1, true, 5, 3},
        {"\xC3\xA9>>5", 2, true, 5, 3},        // a non-ASCII byte is no letter
        {">>", 0, false},                      // nothing after the signs
        {">>x", 0, false},
        {">> 5", 0, false},
        {">>0", 0, false},
        {">>007", 0, true, 7, 5},
        {">>1234567890123456789", 0, true, 1234567890123456789ull, 21},    // 19 digits
        {">>12345678901234567890", 0, false},                              // 20 digits
        {">>9223372036854775807", 0, true, 9223372036854775807ull, 21},    // 2^63 - 1
        {">>9223372036854775808", 0, false},                               // 2^63
        {">>9999999999999999999", 0, false},
        {"x>>5", 5, false},                    // past the end
    };
    for (const Case& c : cases) {
        uint64_t id = 0, length = 0;
        EXPECT_EQ(match_post_ref(c.text, c.pos, id, length), c.match) << c.text << " at " << c.pos;
        if (c.match) {
            EXPECT_EQ(id, c.id) << c.text;
            EXPECT_EQ(length, c.length) << c.text;
        }
    }
}

TEST(PostRefs, ParserCodeLimitsAndOrder) {
    struct Case {
        std::string text;
        std::vector<uint64_t> expected;
    } cases[] = {
        {"", {}},
        {"see >>5, >>5 and >>6", {5, 6}},
        {">>3 >>1 >>2", {3, 1, 2}},
        {">>5\n>>6", {5, 6}},
        {"```\n>>5\n```\n>>6", {6}},                       // fenced block
        {"```cpp >>7\n>>5\n``` >>8\n>>6", {6}},            // fence lines are never scanned
        {"```\n>>5", {}},                                  // an open fence runs to the end
        {"``\n>>5", {5}},                                  // two backticks toggle no fence
        {" ```\n>>5", {5}},                                // a fence starts the line
        {"`>>5` >>6", {6}},                                // inline code
        {"`a` >>5 `>>6`", {5}},
        {"open ` >>5\n>>6", {6}},                          // an open backtick ends with its line
        {">>>5 a>>6 >>7a >>8", {8}},
        {">>12345678901234567890 >>9223372036854775808 >>0 >>9", {9}},
        {">>1>>2", {}},                                    // each glued to the other
    };
    for (const Case& c : cases) EXPECT_EQ(parse_post_refs(c.text), c.expected) << c.text;

    std::string eleven;
    std::vector<uint64_t> ten;
    for (uint64_t i = 1; i <= 11; ++i) {
        eleven += ">>" + std::to_string(i) + " ";
        if (i <= 10) ten.push_back(i);
    }
    EXPECT_EQ(parse_post_refs(eleven), ten);
    EXPECT_EQ(parse_post_refs(">>1 >>1 " + eleven), ten);  // repeats do not use up the ten
}

TEST(PostRefs, RepeatCountsAndNames) {
    struct Case {
        uint64_t number;
        uint32_t repeats;
    } cases[] = {{0, 1}, {7, 1}, {10, 1}, {11, 2}, {1222, 3}, {5555, 4}, {1000, 3},
                 {18446744073709551615ull, 1}, {11111111111111111111ull, 20}};
    for (const Case& c : cases) EXPECT_EQ(post_number_repeats(c.number), c.repeats) << c.number;

    struct Name {
        int32_t count;
        const char* name;  // null: none
    } names[] = {{0, nullptr}, {1, nullptr}, {2, "dubs"}, {3, "trips"}, {4, "quads"}, {5, "quints"},
                 {6, "sexts"}, {7, "septs"}, {8, "octs"}, {9, "nons"}, {10, "decs"}, {12, "decs"}, {-1, "decs"}};
    for (const Name& n : names) {
        const auto got = post_number_get_name(n.count);
        if (n.name == nullptr) EXPECT_FALSE(got.has_value()) << n.count;
        else EXPECT_EQ(got.value_or("<none>"), n.name) << n.count;
    }
}

}  // namespace
}  // namespace orvane
