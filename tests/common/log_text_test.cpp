/*
 * Checks that log_text replaces control bytes such as NUL, CR, LF, ESC and DEL with '?', so logged
 * text cannot start a new line or carry terminal escapes, while printable ASCII and UTF-8 bytes
 * pass through.
 */
#include "common/log_text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(LogText, ControlBytesCannotForgeALine) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"photo.png", "photo.png"},
        {"a\nb.png", "a?b.png"},
        {std::string("x\0y\r\x1b[31m\x7f", 10), "x?y??[31m?"},
        {"\xc3\xa9t\xc3\xa9.jpg", "\xc3\xa9t\xc3\xa9.jpg"},  // UTF-8 stays
    };
    for (const auto& c : cases) EXPECT_EQ(log_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvane
