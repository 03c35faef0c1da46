// The matchers of automatic moderation: they read every stored message, so
// they take any bytes and never read past the text.
#include <algorithm>
#include <array>

#include "common/ascii_text.h"
#include "server/admin/auto_mod.h"
#include "server/admin/auto_mod_terms.h"
#include "server/admin/member_gate.h"

namespace orvane::server {
namespace {

constexpr std::string_view HTTP = "http://";
constexpr std::string_view HTTPS = "https://";
constexpr std::string_view WWW = "www.";

constexpr bool ascii_word(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Bytes of 128 and more count as word bytes: letters of other scripts join words.
constexpr std::array<bool, 256> WORD_BYTES = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = ascii_word(static_cast<unsigned char>(b)) || b >= 128;
    return t;
}();

bool word_byte(char c) { return WORD_BYTES[static_cast<unsigned char>(c)]; }

bool ends_host(char c) {
    switch (c) {
        case '\t': case '\n': case ' ': case '"': case '#': case '\'':
        case ')': case '/': case ':': case '>': case '?':
            return true;
        default:
            return false;
    }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<std::string> split_terms(std::string_view pattern) {
    std::vector<std::string> terms;
    std::size_t start = 0;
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
        t.boundary_before = !starts_with(t.needle, "*");
        if (!t.boundary_before) t.needle.erase(0, 1);
        t.boundary_after = t.needle.empty() || t.needle.back() != '*';
        if (!t.boundary_after) t.needle.pop_back();
        if (t.needle.empty()) continue;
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

PreparedText::PreparedText(std::string_view text) : lowered_(lower(text)) {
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

const KeywordTerm* PreparedText::first_match(const std::vector<KeywordTerm>& terms) const {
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

bool host_allowed(std::string_view host, const std::vector<std::string>& allowed) {
    if (starts_with(host, WWW)) host.remove_prefix(WWW.size());
    for (const std::string& term : allowed) {
        if (host == term) return true;
        if (host.size() > term.size() && host.ends_with(term) && host[host.size() - term.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace automod

bool AutoMod::keyword_matches(std::string_view text, std::string_view pattern, std::string* matched) {
    const std::vector<automod::KeywordTerm> terms = automod::keyword_terms(pattern);  // `t` points into it
    const automod::KeywordTerm* t = automod::PreparedText(text).first_match(terms);
    if (t && matched) *matched = t->spelled;
    return t != nullptr;
}

uint32_t AutoMod::count_mentions(std::string_view text) {
    uint32_t count = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '@') continue;
        if (i > 0 && word_byte(text[i - 1])) continue;  // inside a word: an e-mail address
        if (ascii_word(static_cast<unsigned char>(text[i + 1]))) ++count;
    }
    return count;
}

std::vector<std::string> AutoMod::link_hosts(std::string_view text) {
    std::vector<std::string> hosts;
    const std::string hay = lower(text);
    std::size_t pos = 0;
    // Each marker's next place, searched again only once passed: a text full
    // of one marker does not rescan for the others.
    std::size_t http = 0, https = 0, www = 0;
    auto next = [&](std::size_t& at, std::string_view marker) {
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
    return automod::host_allowed(host, automod::allowed_hosts(pattern));
}

}  // namespace orvane::server
