// The matchers of automatic moderation: they read every stored message, so
// they take any bytes and never read past the text.
#include <algorithm>

#include "common/ascii_text.h"
#include "server/admin/auto_mod.h"
#include "server/admin/member_gate.h"

namespace orvane::server {
namespace {

constexpr std::string_view HTTP = "http://";
constexpr std::string_view HTTPS = "https://";
constexpr std::string_view WWW = "www.";

bool ascii_word(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Bytes of 128 and more count as word bytes: letters of other scripts join words.
bool word_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return ascii_word(b) || b >= 128;
}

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

bool AutoMod::keyword_matches(std::string_view text, std::string_view pattern, std::string* matched) {
    const std::string hay = lower(text);
    for (const std::string& term : split_terms(pattern)) {
        std::string needle = lower(term);
        const bool boundary_before = !starts_with(needle, "*");
        if (!boundary_before) needle.erase(0, 1);
        const bool boundary_after = needle.empty() || needle.back() != '*';
        if (!boundary_after) needle.pop_back();
        if (needle.empty()) continue;

        for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
            const std::size_t end = at + needle.size();
            const bool before_ok = at == 0 || !boundary_before || !word_byte(hay[at - 1]);
            const bool after_ok = end == hay.size() || !boundary_after || !word_byte(hay[end]);
            if (!before_ok || !after_ok) continue;
            if (matched) *matched = term;
            return true;
        }
    }
    return false;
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
    while (pos < hay.size()) {
        const std::size_t http = hay.find(HTTP, pos);
        const std::size_t https = hay.find(HTTPS, pos);
        const std::size_t www = hay.find(WWW, pos);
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
    if (starts_with(host, WWW)) host.remove_prefix(WWW.size());
    for (const std::string& raw : split_terms(pattern)) {
        std::string term = lower(raw);
        if (term.size() > WWW.size() && starts_with(term, WWW)) term.erase(0, WWW.size());
        if (term.empty()) continue;  // "www." alone names no host
        if (host == term) return true;
        if (host.size() > term.size() && host.ends_with(term) && host[host.size() - term.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace orvane::server
