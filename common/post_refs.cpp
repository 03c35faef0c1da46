/*
 * Finds post references in message text and names runs of repeated trailing digits in post
 * numbers. parse_post_refs splits the text at each newline and toggles fenced blocks on lines
 * starting with three backticks. Every other line goes to scan_line, which toggles inline code at
 * each backtick and tries match_post_ref at every other byte. Ids are kept once each, in order of
 * first appearance, and the whole scan stops once MAX_POST_REFS are held.
 */
#include "common/post_refs.h"

#include <algorithm>
#include <array>
#include <limits>

namespace orvane {

namespace {

constexpr std::size_t MAX_DIGITS = 19;
constexpr char BACKTICK = '`';

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte that would glue a reference to the word or sign next to it.
bool is_word_byte(char c) {
    // '>' counts so that ">>>12" is no reference: at byte 0 a '>' follows the two signs, and at
    // byte 1 the byte before is '>'.
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '>' || c == '_';
}

// Scans one line outside fenced blocks; false once the result is full.
bool scan_line(std::string_view line, std::vector<uint64_t>& out) {
    bool in_code = false;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == BACKTICK) {
            in_code = !in_code;
            ++i;
            continue;
        }
        uint64_t id = 0, length = 0;
        if (!in_code && match_post_ref(line, i, id, length)) {
            // A linear search is enough, since `out` never holds more than MAX_POST_REFS ids.
            if (std::find(out.begin(), out.end(), id) == out.end()) {
                out.push_back(id);
                if (out.size() >= MAX_POST_REFS) return false;
            }
            // Skipping the whole match keeps its digits from being tried again as a start.
            i += length;
            continue;
        }
        ++i;
    }
    return true;
}

}  // namespace

bool match_post_ref(std::string_view text, std::size_t pos, uint64_t& id, uint64_t& length) {
    const std::size_t n = text.size();
    // `pos + 2 >= n` also refuses a ">>" at the very end, which has no room for a digit.
    if (pos + 2 >= n || text[pos] != '>' || text[pos + 1] != '>') return false;
    if (pos > 0 && is_word_byte(text[pos - 1])) return false;
    std::size_t end = pos + 2;
    while (end < n && is_digit(text[end])) ++end;
    const std::size_t digits = end - (pos + 2);
    if (digits == 0 || digits > MAX_DIGITS) return false;
    if (end < n && is_word_byte(text[end])) return false;
    // 19 digits fit in u64 (below 10^19 < 2^64) without overflow.
    uint64_t value = 0;
    for (std::size_t i = pos + 2; i < end; ++i) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Zero and anything above the int64 range are refused; ">>9999999999999999999" (19 nines)
    // parses without overflow but exceeds 2^63 - 1.
    if (value == 0 || value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    id = value;
    length = 2 + digits;
    return true;
}

std::vector<uint64_t> parse_post_refs(std::string_view text) {
    std::vector<uint64_t> out;
    bool in_fence = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.starts_with("```")) {
            in_fence = !in_fence;  // the fence line itself is never scanned
        } else if (!in_fence && !scan_line(line, out)) {
            break;
        }
        // With no newline left, `end` is the text's size and `start` passes it, which ends the
        // loop.
        start = end + 1;
    }
    return out;
}

uint32_t post_number_repeats(uint64_t number) {
    // Single digits count as one. 4477 gives 2: two 7s, then the 4 stops the loop; 1000 gives 3.
    if (number < 10) return 1;
    const uint64_t last = number % 10;
    uint32_t count = 0;
    while (number > 0 && number % 10 == last) {
        ++count;
        number /= 10;
    }
    return count;
}

std::optional<std::string_view> post_number_get_name(int32_t count) {
    static constexpr std::array<std::string_view, 8> NAMES = {"dubs", "trips", "quads", "quints",
                                                              "sexts", "septs", "octs", "nons"};
    if (count == 0 || count == 1) return std::nullopt;
    if (count >= 2 && count <= 9) return NAMES[static_cast<std::size_t>(count - 2)];
    return "decs";  // every other count, negative ones included
}

}  // namespace orvane
