// Rule patterns taken apart once, when the rules are loaded: the matchers of
// auto_mod.h and keyword_matcher.h work on these forms. Pure; any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::server::automod {

// ASCII letters and digits, the underscore, and every byte of 128 and more
// (letters of other scripts join words).
inline bool word_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b >= 128;
}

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

// `host` lower case (as link_hosts gives it).
bool host_allowed(std::string_view host, const std::vector<std::string>& allowed);

}  // namespace orvane::server::automod
