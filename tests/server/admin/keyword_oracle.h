// The keyword matcher the server used before KeywordMatcher, kept as the
// oracle that the tests, the fuzz program and the benchmark hold the compiled
// matcher to. It searches term by term, so its cost grows with terms times
// places in the text; nothing in the server calls it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii_text.h"
#include "server/admin/auto_mod_terms.h"

namespace orvane::server::automod::oracle {

// A message text lowered once, with where words start and end, so that a
// term's search skips every place a boundary rules out: a term that needs a
// boundary before it is compared only where a word starts with its first
// byte, one that needs one after it searched again only past a word end.
class PreparedText {
public:
    explicit PreparedText(std::string_view text) : lowered_(lower(text)) {
        const std::size_t n = lowered_.size();
        next_end_.assign(n + 2, n + 1);
        for (std::size_t i = n + 1; i-- > 0;) {
            const bool end = i == n || (i > 0 && !word_byte(lowered_[i]));
            next_end_[i] = end ? i : next_end_[i + 1];
        }
        // A counting sort of the word starts by their first byte keeps text order.
        auto is_start = [&](std::size_t p) { return p == 0 || !word_byte(lowered_[p - 1]); };
        for (std::size_t p = 0; p < n; ++p)
            if (is_start(p)) ++first_[static_cast<unsigned char>(lowered_[p]) + 1];
        for (std::size_t b = 1; b < first_.size(); ++b) first_[b] += first_[b - 1];
        starts_.resize(first_[256]);
        std::array<uint32_t, 256> fill{};
        std::copy(first_.begin(), first_.begin() + 256, fill.begin());
        for (std::size_t p = 0; p < n; ++p)
            if (is_start(p)) starts_[fill[static_cast<unsigned char>(lowered_[p])]++] = static_cast<uint32_t>(p);
    }

    // The first term that matches; null when none does.
    const KeywordTerm* first_match(const std::vector<KeywordTerm>& terms) const {
        const std::size_t n = lowered_.size();
        const std::string_view hay = lowered_;
        auto after_ok = [&](const KeywordTerm& t, std::size_t end) {
            return !t.boundary_after || end == n || !word_byte(hay[end]);
        };
        for (const KeywordTerm& t : terms) {
            const std::size_t len = t.needle.size();
            if (len > n) continue;
            if (t.boundary_before) {
                const auto b = static_cast<unsigned char>(t.needle[0]);
                for (uint32_t i = first_[b]; i < first_[b + 1]; ++i) {
                    const std::size_t at = starts_[i];
                    if (at + len > n) break;  // later starts fit even less
                    // The first byte is the group's; the second turns most away before a compare.
                    if (len > 1 && hay[at + 1] != t.needle[1]) continue;
                    if (hay.substr(at, len) == t.needle && after_ok(t, at + len)) return &t;
                }
                continue;
            }
            for (std::size_t from = 0; from <= n;) {
                const std::size_t at = hay.find(t.needle, from);
                if (at == std::string_view::npos) break;
                if (after_ok(t, at + len)) return &t;
                // The next acceptable occurrence ends at a word end past this one's.
                const std::size_t next_end = next_end_[std::min(at + len + 1, n + 1)];
                if (next_end > n) break;
                from = std::max(at + 1, next_end - len);
            }
        }
        return nullptr;
    }

private:
    std::string lowered_;
    // Where an occurrence may start after a boundary (the text's start, or
    // after a byte that is no word byte), grouped by the byte there and in
    // text order within a group: group b is starts_[first_[b] .. first_[b + 1]).
    std::vector<uint32_t> starts_;
    std::array<uint32_t, 257> first_{};
    // [i]: the first e >= i where an occurrence may end before a boundary;
    // size + 1 = none.
    std::vector<std::size_t> next_end_;
};

// KeywordMatcher::first_terms's answer, the old way: per rule, the index of
// its first matching term, or UINT32_MAX.
inline std::vector<uint32_t> first_terms(std::string_view text, const std::vector<std::vector<KeywordTerm>>& rules) {
    std::vector<uint32_t> out(rules.size(), UINT32_MAX);
    if (text.empty()) return out;
    const PreparedText prepared(text);
    for (std::size_t r = 0; r < rules.size(); ++r)
        if (const KeywordTerm* t = prepared.first_match(rules[r]))
            out[r] = static_cast<uint32_t>(t - rules[r].data());
    return out;
}

}  // namespace orvane::server::automod::oracle
