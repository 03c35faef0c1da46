// Rule patterns taken apart once, when the rules are loaded, and a message
// text prepared once per check: the matchers of auto_mod.h over these forms.
// Pure; any bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::server::automod {

struct KeywordTerm {
    std::string needle;  // lower case, the boundary stars removed
    bool boundary_before = true;
    bool boundary_after = true;
    std::string spelled;  // as the pattern writes it: what a hit shows
};

// The pattern's terms in order; stars-only terms and repeats of an earlier
// term (same needle and boundaries, so never the first to match) are left out.
std::vector<KeywordTerm> keyword_terms(std::string_view pattern);
// The allow list's host names, lower case, a leading "www." removed.
std::vector<std::string> allowed_hosts(std::string_view pattern);

// A message text lowered once, with where words start and end, so that a
// term's search skips every place a boundary rules out: a term that needs a
// boundary before it is compared only where a word starts with its first
// byte, one that needs one after it searched again only past a word end.
class PreparedText {
public:
    explicit PreparedText(std::string_view text);
    const std::string& lowered() const { return lowered_; }
    // The first term that matches; null when none does.
    const KeywordTerm* first_match(const std::vector<KeywordTerm>& terms) const;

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

// `host` lower case (as link_hosts gives it).
bool host_allowed(std::string_view host, const std::vector<std::string>& allowed);

}  // namespace orvane::server::automod
