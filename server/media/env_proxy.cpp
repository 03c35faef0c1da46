/*
 * Picks the proxy the environment names for one request, and decides whether a no_proxy list
 * exempts the host. env_proxy_for reads the scheme's own variable, then the all_proxy pair, and
 * consults no_proxy through no_proxy_matches only once a proxy was found. Nothing is cached, so
 * each call reads the environment again.
 */
#include "server/media/env_proxy.h"

#include <cstdlib>

#include "server/media/url_screen.h"

namespace orvane::server::link_preview {
namespace {

std::string_view env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string_view{} : std::string_view(v);
}

std::string_view first_set(std::string_view a, std::string_view b) { return a.empty() ? b : a; }

bool same_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && find_ci(a, b) == 0; }

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host) {
    while (!list.empty()) {
        const size_t end = list.find_first_of(", \t");
        std::string_view entry = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (entry == "*") return true;
        if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        if (entry.empty() || entry.size() > host.size()) continue;
        if (same_ci(entry, host)) return true;
        if (entry.size() == host.size()) continue;
        const std::string_view tail = host.substr(host.size() - entry.size());
        // A suffix matches only at a label boundary: entry "b.org" matches "a.b.org" because the
        // byte before the tail is '.', but not "ab.org".
        if (host[host.size() - entry.size() - 1] == '.' && same_ci(tail, entry)) return true;
    }
    return false;
}

std::string env_proxy_for(std::string_view scheme, std::string_view host) {
    // Upper-case HTTP_PROXY is left out on purpose, as libcurl does: a CGI
    // environment fills it from a request header.
    std::string_view proxy = scheme == "https" ? first_set(env("https_proxy"), env("HTTPS_PROXY")) : env("http_proxy");
    // Lower case wins when both spellings are set, since first_set returns its first non-empty
    // argument.
    if (proxy.empty()) proxy = first_set(env("all_proxy"), env("ALL_PROXY"));
    if (proxy.empty()) return {};
    if (no_proxy_matches(first_set(env("no_proxy"), env("NO_PROXY")), host)) return {};
    return std::string(proxy);
}

}  // namespace orvane::server::link_preview
