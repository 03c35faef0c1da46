// The upload name cleaner: what is kept, dropped or replaced of a sent name,
// which names are refused (empty result), and the log quote of a name.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "server/media/upload_name.h"

namespace orvane::server::test {
namespace {

using media::clean_upload_name;
using media::log_name;

const std::string FFFD = "\xEF\xBF\xBD";

// Encodes one code point as UTF-8: two bytes below 0x800, three below 0x10000, four above that.
// Callers pass only values of 0x80 or more, because no one-byte form is produced. Example: 0x200B
// gives 0xE2, 0x80 (bits 6 to 11 are zero), 0x8B.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else {
        if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
        } else {
            // In the four-byte form the lead byte keeps the top three bits, and the extra
            // continuation byte carries bits 12 to 17.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        }
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    // Every length ends with the low six bits in one continuation byte.
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

// The parts joined by appending: where `+` adds a literal to a temporary
// string, g++ 12 at -O3 may report an overlap that cannot happen
// (-Wrestrict), wherever inlining puts it.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

// "a<c>.txt"
std::string around(char32_t c) {
    std::string out = "a";
    out += utf8(c);
    out += ".txt";
    return out;
}

// Stray bytes are replaced, not dropped, so the counts differ by case. A cut but well-begun
// sequence (E2 80) becomes one replacement character. Bytes that can never continue a valid
// sequence each get their own: 2 for the overlong C0 AF, 3 for the surrogate, 4 past U+10FFFF. The
// 255-byte limit counts the cleaned result: 251 + 3 + 4 bytes sent still keeps 255 bytes.
// Meanwhile 86 stray bytes become 86 × 3 = 258 bytes, and that name is refused.
TEST(UploadName, CleanedAndRefusedNames) {
    struct Case {
        const char* what;
        std::string sent;
        // The cleaner reports a refusal as an empty string, so a name that cleans to nothing is
        // indistinguishable from one refused for length.
        std::string kept;  // empty: refused
    };
    const Case cases[] = {
        {"normal name unchanged", "Quarterly report (v2).pdf", "Quarterly report (v2).pdf"},
        {"letters and emoji unchanged", "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE \xF0\x9F\x98\x80.png",
         "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE \xF0\x9F\x98\x80.png"},
        {"folder part cut", "../a\\b/c.txt", "c.txt"},
        {"controls dropped", std::string("a\0b\x1F\x7F.txt", 9), "ab.txt"},
        {"direction override", cat({"report", utf8(0x202E), "fdp.exe"}), "reportfdp.exe"},
        {"isolates", cat({utf8(0x2066), "a", utf8(0x2069), ".txt"}), "a.txt"},
        {"zero-width space and joiner", cat({"in", utf8(0x200B), "voi", utf8(0x200D), "ce.pdf"}), "invoice.pdf"},
        {"byte order mark", cat({utf8(0xFEFF), "a.txt"}), "a.txt"},
        {"Arabic letter mark", cat({"report", utf8(0x061C), "fdp.exe"}), "reportfdp.exe"},
        {"line and paragraph separators", cat({"a", utf8(0x2028), "b", utf8(0x2029), ".txt"}), "ab.txt"},
        {"C1 controls", cat({utf8(0x80), "a", utf8(0x85), "b", utf8(0x9B), utf8(0x9F), ".txt"}), "ab.txt"},
        {"soft hyphen", cat({"in", utf8(0xAD), "voice.pdf"}), "invoice.pdf"},
        {"Mongolian vowel separator", cat({"a", utf8(0x180E), ".txt"}), "a.txt"},
        {"stray byte", "a\xFF" "b.txt", "a" + FFFD + "b.txt"},
        {"lone continuation byte", "a\x80.txt", "a" + FFFD + ".txt"},
        {"cut sequence, replaced once", "a\xE2\x80.txt", "a" + FFFD + ".txt"},
        {"cut sequence at the end", "a.txt\xF0\x9F\x98", "a.txt" + FFFD},
        {"overlong slash stays no separator", "a\xC0\xAF" "b.txt", "a" + FFFD + FFFD + "b.txt"},
        {"surrogate", "a\xED\xA0\x80.txt", "a" + FFFD + FFFD + FFFD + ".txt"},
        {"beyond U+10FFFF", "a\xF4\x90\x80\x80.txt", "a" + FFFD + FFFD + FFFD + FFFD + ".txt"},
        {"only spaces", "   ", ""},
        {"only spaces and dots", " . .. ", ""},
        {"dot dot", "..", ""},
        {"only dots once hidden characters go", cat({utf8(0x200B), ".", utf8(0x202E), "."}), ""},
        {"only hidden characters", cat({utf8(0x2060), utf8(0xFEFF)}), ""},
        {"empty", "", ""},
        {"folder only", "x.png/", ""},
        {"255 bytes", std::string(251, 'a') + ".txt", std::string(251, 'a') + ".txt"},
        {"256 bytes", std::string(252, 'a') + ".txt", ""},
        {"255 bytes once cleaned", cat({std::string(251, 'a'), utf8(0x200B), ".txt"}), std::string(251, 'a') + ".txt"},
        {"over 255 bytes once replaced", std::string(86, '\xFF'), ""},
        {"60 KB", std::string(60000, 'n') + ".txt", ""},
    };
    // Each row's description is streamed on failure so the failing case can be told apart.
    for (const Case& c : cases) EXPECT_EQ(clean_upload_name(c.sent), c.kept) << c.what;

    // Every dropped character past ASCII, and its neighbours that stay (DEL,
    // below the C1 controls, is among the cases above).
    for (const auto& [first, last] :
         {std::pair<char32_t, char32_t>{0x0080, 0x009F}, {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E},
          {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2069}, {0xFEFF, 0xFEFF}}) {
        // Every code point inside a dropped range must vanish, leaving only "a.txt".
        for (char32_t c = first; c <= last; ++c)
            EXPECT_EQ(clean_upload_name(around(c)), "a.txt") << static_cast<uint32_t>(c);
        // The code points just outside each range must come back unchanged. For 0x2028 to 0x202E
        // that means 0x2027 and 0x202F. Below 0x80 is skipped, since utf8 has no one-byte form.
        for (char32_t c : {first - 1, last + 1}) {
            if (c < 0x80) continue;
            EXPECT_EQ(clean_upload_name(around(c)), around(c)) << static_cast<uint32_t>(c);
        }
    }
}

// log_name replaces a newline with '?' and keeps at most 255 bytes without splitting a character.
// 200 two-byte characters are 400 bytes: 127 of them fill 254 bytes, and a 128th would reach 256,
// so the quote stops at 254.
TEST(UploadName, LogQuoteIsCutOnACharacterBoundary) {
    EXPECT_EQ(log_name("a\nb.txt"), "a?b.txt");
    // Plain ASCII is cut at exactly 255 bytes.
    EXPECT_EQ(log_name(std::string(60000, 'n')), std::string(255, 'n'));
    const std::string e_acute = "\xC3\xA9";
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += e_acute;
    std::string cut;
    for (int i = 0; i < 127; ++i) cut += e_acute;  // 254 bytes: the 128th would straddle 255
    EXPECT_EQ(log_name(wide), cut);
}

}  // namespace
}  // namespace orvane::server::test
