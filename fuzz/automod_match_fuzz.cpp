// libFuzzer target for the automatic-moderation matchers, which read every
// stored message. The input is a pattern, a zero byte, and a message text.
// Whatever the bytes: a keyword match names a term of the pattern whose
// letters occur in the text; the compiled matcher, given the pattern's pieces
// between bytes 1 as rules, answers every rule as the term-by-term search of
// tests/server/admin/keyword_oracle.h does; mentions never outnumber the at
// signs; each link host is a non-empty lower-case piece of the lowered text
// without an at sign, a trailing full stop or a byte that ends a host; an
// empty allow list allows nothing.
// Seeds: texts with keywords, mentions and links of each kind.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii_text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/seeds.h"
#include "server/admin/auto_mod.h"
#include "server/admin/keyword_matcher.h"
#include "tests/server/admin/keyword_oracle.h"

namespace {

using orvane::server::AutoMod;

using orvane::fuzz::require;

// The pattern's pieces between bytes 1, each one rule.
void same_as_oracle(std::string_view pattern, std::string_view text) {
    using orvane::server::automod::KeywordTerm;
    std::vector<std::vector<KeywordTerm>> rules;
    for (std::size_t start = 0; start <= pattern.size();) {
        const std::size_t end = std::min(pattern.find('\x01', start), pattern.size());
        rules.push_back(orvane::server::automod::keyword_terms(pattern.substr(start, end - start)));
        start = end + 1;
    }
    std::vector<const std::vector<KeywordTerm>*> compiled;
    for (const auto& r : rules) compiled.push_back(&r);
    require(orvane::server::automod::KeywordMatcher(compiled).first_terms(text) ==
            orvane::server::automod::oracle::first_terms(text, rules));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = orvane::fuzz::seed_dir();
    if (dir == nullptr) return 0;
    using namespace std::string_literals;
    orvane::fuzz::write_seed(dir, "keywords", "Bad Word, spam*,\n*scam*\0That SPAMMY bad word, antiscammer"s);
    orvane::fuzz::write_seed(dir, "rules", "spam, ham*\x01*am\x01 a b,b c*\0Spam a b c hammer, spam"s);
    orvane::fuzz::write_seed(dir, "mentions", "x\0@@ann @bob mail@host.test @ \xC3\xA9@x @_y"s);
    orvane::fuzz::write_seed(dir, "links",
                             "www.ok.test, ok.test\0see https://User:pw@Evil.test:81/a?b#c www.ok.test. "
                             "http://sub.ok.test, awww.x.test http://"s);
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string_view pattern = input.substr(0, cut);
    const std::string_view text = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
    const std::string lowered = orvane::lower(text);

    same_as_oracle(pattern, text);
    std::string term;
    if (AutoMod::keyword_matches(text, pattern, &term)) {
        bool listed = false;
        for (const std::string& t : orvane::server::split_terms(pattern)) listed = listed || t == term;
        require(listed);
        std::string needle = orvane::lower(term);
        if (needle.starts_with('*')) needle.erase(0, 1);
        if (needle.ends_with('*')) needle.pop_back();
        require(!needle.empty() && lowered.find(needle) != std::string::npos);
    }

    size_t signs = 0;
    for (char c : text) signs += c == '@';
    require(AutoMod::count_mentions(text) <= signs);

    for (const std::string& host : AutoMod::link_hosts(text)) {
        require(!host.empty() && host.back() != '.' && host.find('@') == std::string::npos);
        require(host.find_first_of("\t\n \"#')/:>?") == std::string::npos);
        require(orvane::lower(host) == host && lowered.find(host) != std::string::npos);
        if (orvane::server::split_terms(pattern).empty()) require(!AutoMod::host_allowed(host, pattern));
        (void)AutoMod::host_allowed(host, pattern);
    }
    return 0;
}
