// The matchers of automatic moderation: they read every stored message, so
// they take any bytes and never read past the text.
#include <algorithm>

#include "common/ascii_text.h"
#include "server/admin/auto_mod.h"
#include "server/admin/auto_mod_terms.h"
#include "server/admin/keyword_matcher.h"
#include "server/admin/member_gate.h"

namespace orvane::server {
namespace {

constexpr std::string_view HTTP = "http://";
constexpr std::string_view HTTPS = "https://";
constexpr std::string_view WWW = "www.";

// This test is ASCII only, unlike word_byte: an at sign followed by a byte of 128 or more is not
// counted.
constexpr bool ascii_word(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

using automod::word_byte;

// These bytes end a host: white space, quotes, a closing parenthesis or angle bracket, and the
// delimiters that start a port, path, query or fragment.
bool ends_host(char c) {
    switch (c) {
        case '\t': case '\n': case ' ': case '"': case '#': case '\'':
        case ')': case '/': case ':': case '>': case '?':
            return true;
        default:
            return false;
    }
}

// substr clamps, so a string shorter than the prefix simply does not match.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<std::string> split_terms(std::string_view pattern) {
    std::vector<std::string> terms;
    std::size_t start = 0;
    // The loop runs up to i == size so the last term is flushed without a trailing separator: "a,
    // b,,c" gives a, b and c.
    for (std::size_t i = 0; i <= pattern.size(); ++i) {
        if (i < pattern.size() && pattern[i] != ',' && pattern[i] != '\n') continue;
        std::string term = admin::trim(pattern.substr(start, i - start));
        if (!term.empty()) terms.push_back(std::move(term));
        start = i + 1;
    }
    return terms;
}

namespace automod {

std::vector<KeywordTerm> keyword_terms(std::string_view pattern) {
    std::vector<KeywordTerm> out;
    for (std::string& spelled : split_terms(pattern)) {
        KeywordTerm t;
        t.needle = lower(spelled);
        // A leading or trailing star lifts that side's word boundary, so "*ing" matches at a
        // word's end; "*" and "**" leave an empty needle and are dropped.
        t.boundary_before = !starts_with(t.needle, "*");
        if (!t.boundary_before) t.needle.erase(0, 1);
        t.boundary_after = t.needle.empty() || t.needle.back() != '*';
        if (!t.boundary_after) t.needle.pop_back();
        if (t.needle.empty()) continue;
        // A repeat keeps the earlier spelling: "Bad, bad" leaves one term, shown as Bad.
        const bool repeat = std::any_of(out.begin(), out.end(), [&](const KeywordTerm& e) {
            return e.needle == t.needle && e.boundary_before == t.boundary_before && e.boundary_after == t.boundary_after;
        });
        if (repeat) continue;
        t.spelled = std::move(spelled);
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> allowed_hosts(std::string_view pattern) {
    std::vector<std::string> out;
    for (const std::string& raw : split_terms(pattern)) {
        std::string term = lower(raw);
        if (term.size() > WWW.size() && starts_with(term, WWW)) term.erase(0, WWW.size());
        if (term.empty()) continue;  // "www." alone names no host
        out.push_back(std::move(term));
    }
    return out;
}

bool host_allowed(std::string_view host, const std::vector<std::string>& allowed) {
    if (starts_with(host, WWW)) host.remove_prefix(WWW.size());
    for (const std::string& term : allowed) {
        if (host == term) return true;
        // A parent-domain match needs a dot just before it: cdn.example.com passes for
        // example.com, but badexample.com does not.
        if (host.size() > term.size() && host.ends_with(term) && host[host.size() - term.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace automod

bool AutoMod::keyword_matches(std::string_view text, std::string_view pattern, std::string* matched) {
    const std::vector<automod::KeywordTerm> terms = automod::keyword_terms(pattern);
    // The terms and a one-rule matcher are built on each call; that single rule is index 0.
    const uint32_t first = automod::KeywordMatcher({&terms}).first_terms(text)[0];
    if (first == automod::KeywordMatcher::NONE) return false;
    if (matched) *matched = terms[first].spelled;
    return true;
}

uint32_t AutoMod::count_mentions(std::string_view text) {
    uint32_t count = 0;
    // Stopping one byte short keeps text[i + 1] in range, and a trailing at sign counts nothing.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '@') continue;
        // "@@bob" counts once: the first sign is followed by no word byte, and the second follows
        // no word byte.
        if (i > 0 && word_byte(text[i - 1])) continue;  // inside a word: an e-mail address
        if (ascii_word(static_cast<unsigned char>(text[i + 1]))) ++count;
    }
    return count;
}

std::vector<std::string> AutoMod::link_hosts(std::string_view text) {
    std::vector<std::string> hosts;
    // Hosts are slices of this lower-cased copy, hence lower case.
    const std::string hay = lower(text);
    std::size_t pos = 0;
    // Each marker's next place, searched again only once passed: a text full
    // of one marker does not rescan for the others.
    std::size_t http = 0, https = 0, www = 0;
    auto next = [&](std::size_t& at, std::string_view marker) {
        // npos is never below pos, so a marker that is gone is never searched again.
        if (at != std::string::npos && at < pos) at = hay.find(marker, pos);
    };
    http = hay.find(HTTP);
    https = hay.find(HTTPS);
    www = hay.find(WWW);
    while (pos < hay.size()) {
        next(http, HTTP);
        next(https, HTTPS);
        next(www, WWW);
        const std::size_t scheme = std::min(http, https);
        // npos exceeds every position, so the minimum is the earliest marker still ahead.
        const std::size_t at = std::min(scheme, www);
        if (at == std::string::npos) break;

        std::size_t host_start = at;
        if (at == https && https < http) {
            host_start = at + HTTPS.size();
        } else if (at == http && http == scheme) {
            host_start = at + HTTP.size();
        } else if (at > 0 && word_byte(hay[at - 1])) {
            pos = at + WWW.size();  // "www." inside a word is no link
            continue;
        }
        std::size_t host_end = host_start;
        while (host_end < hay.size() && !ends_host(hay[host_end])) ++host_end;

        std::string_view host(hay.data() + host_start, host_end - host_start);
        if (const std::size_t sign = host.rfind('@'); sign != std::string_view::npos) host.remove_prefix(sign + 1);
        while (!host.empty() && host.back() == '.') host.remove_suffix(1);
        if (!host.empty()) hosts.emplace_back(host);
        pos = std::max(at + 1, host_end);
    }
    return hosts;
}

bool AutoMod::host_allowed(std::string_view host, std::string_view pattern) {
    // The pattern is taken apart again on every call.
    return automod::host_allowed(host, automod::allowed_hosts(pattern));
}

}  // namespace orvane::server
