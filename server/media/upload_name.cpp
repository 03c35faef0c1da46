#include "server/media/upload_name.h"

#include <cstdint>

#include "common/log_text.h"
#include "common/utf8_cut.h"

namespace orvane::server::media {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// What a name never keeps: the controls (C0, DEL, C1), the line and
// paragraph separators, and the characters that reorder or hide text.
struct Dropped {
    char32_t first;
    char32_t last;
};
constexpr Dropped DROPPED[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F},  // controls
    {0x00AD, 0x00AD},                    // soft hyphen
    {0x061C, 0x061C},                    // Arabic letter mark
    {0x180E, 0x180E},                    // Mongolian vowel separator
    {0x200B, 0x200F},                    // zero-width characters, direction marks
    {0x2028, 0x202E},                    // line and paragraph separators, embeddings and overrides
    {0x2060, 0x2069},                    // word joiner, invisible operators, isolates
    {0xFEFF, 0xFEFF},                    // byte order mark
};

bool is_dropped(char32_t c) {
    for (const Dropped& d : DROPPED)
        if (c >= d.first && c <= d.last) return true;
    return false;
}

struct Decoded {
    char32_t code = 0;
    std::size_t length = 1;  // bytes taken, at least one
    bool valid = false;
};

// The character at the start of `s`. An invalid sequence takes its longest
// start that could still have been valid (the Unicode "maximal subpart"), so
// it is replaced once and the byte after it is read afresh.
Decoded decode(std::string_view s) {
    const auto b0 = static_cast<uint8_t>(s[0]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need = 0;
    char32_t code = 0;
    uint8_t low = 0x80, high = 0xBF;  // the second byte's range: no overlongs, surrogates or > U+10FFFF
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        code = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        code = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= s.size()) return {0, i, false};
        const auto b = static_cast<uint8_t>(s[i]);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {0, i, false};
        code = (code << 6) | (b & 0x3F);
    }
    return {code, i, true};
}

bool only_spaces_and_dots(std::string_view name) {
    return name.find_first_not_of(" .") == std::string_view::npos;
}

}  // namespace

std::string clean_upload_name(std::string_view sent) {
    const std::size_t cut = sent.find_last_of("/\\");
    if (cut != std::string_view::npos) sent.remove_prefix(cut + 1);
    std::string name;
    name.reserve(sent.size());
    while (!sent.empty()) {
        const Decoded d = decode(sent);
        if (!d.valid) name += REPLACEMENT;
        else if (!is_dropped(d.code)) name += sent.substr(0, d.length);
        sent.remove_prefix(d.length);
    }
    // Empty, ".", ".." and "   " name no file a reader could tell apart.
    if (only_spaces_and_dots(name) || name.size() > MAX_UPLOAD_NAME_BYTES) name.clear();
    return name;
}

std::string log_name(std::string_view name) { return log_text(utf8_prefix(name, MAX_UPLOAD_NAME_BYTES)); }

}  // namespace orvane::server::media
