// Post references: two '>' signs followed directly by a message id
// (">>1234"), pointing at an earlier message of the same channel. Plain text
// functions; they know nothing of the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane {

// At most this many distinct references are taken from one text.
inline constexpr std::size_t MAX_POST_REFS = 10;

// True when a reference starts at byte `pos`: then `id` is its value (1 to
// 2^63 - 1) and `length` the bytes it covers (2 + 1..19 digits). Neither
// neighbour byte may be an ASCII letter, digit, '>' or '_'.
bool match_post_ref(std::string_view text, std::size_t pos, uint64_t& id, uint64_t& length);

// The distinct references of `text` in order of first appearance, at most
// MAX_POST_REFS. Fenced blocks (lines starting with three backticks toggle
// them) and inline code between backticks on one line are skipped.
std::vector<uint64_t> parse_post_refs(std::string_view text);

// How many trailing digits of `number` equal its last digit (1 below 10).
uint32_t post_number_repeats(uint64_t number);
// "dubs" for 2 up to "nons" for 9; none for 0 and 1; "decs" for any other.
std::optional<std::string_view> post_number_get_name(int32_t count);

}  // namespace orvane
