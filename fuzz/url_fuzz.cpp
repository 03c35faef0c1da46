// libFuzzer target for URL splitting, ports and redirect resolution. The
// input is a URL, a line feed, and a Location value. Whatever the bytes: an
// accepted URL has an http(s) scheme, a non-empty host, no user information
// and no blank or control byte; its path is the URL's tail; a port is -1 or
// 0..65535; a resolved redirect is the Location itself when absolute, empty
// when the requested URL does not parse, and otherwise grows by at most one
// byte over its inputs. No name is ever resolved.
// Seeds: typical URLs with Locations of each kind.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/seeds.h"
#include "server/media/http_client.h"
#include "server/media/url_screen.h"

namespace {

using namespace orvane::server::link_preview;

using orvane::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = orvane::fuzz::seed_dir();
    if (dir == nullptr) return 0;
    orvane::fuzz::write_seed(dir, "absolute", "https://example.com/a/b?q=1#f\nhttp://other:8080/x");
    orvane::fuzz::write_seed(dir, "rooted", "http://[2001:db8::1]:81/a/c?x=1\n/b");
    orvane::fuzz::write_seed(dir, "relative", "HTTP://Host?q\nd/e");
    orvane::fuzz::write_seed(dir, "scheme_relative", "http://h:65535#x\n//o/p");
    orvane::fuzz::write_seed(dir, "refused", "javascript:alert('http://x')\n../x");
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    const std::string_view url = input.substr(0, cut);
    const std::string_view location = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);

    UrlParts parts;
    const bool ok = parse_url(url, parts);
    const int port = url_port(parts);
    require(port >= -1 && port <= 65535);
    if (ok) {
        require(parts.scheme == "http" || parts.scheme == "https");
        require(!parts.host.empty());
        require(parts.authority.find('@') == std::string::npos);
        require(url.ends_with(parts.path));
        for (char c : url) require(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
    }
    require(is_http_url(url) == (ok && port != -1 && url.size() >= MIN_URL_BYTES && url.size() <= MAX_URL_BYTES));

    const std::string next = resolve_redirect(url, location);
    if (location.find("://") != std::string_view::npos) {
        require(next == location);
    } else if (!ok) {
        require(next.empty());
    } else {
        require(next.starts_with(parts.scheme + ":"));
        require(next.ends_with(location));
        require(next.size() <= url.size() + location.size() + 1);
    }

    const size_t at = find_ci(url, location);
    if (at != std::string_view::npos) require(at + location.size() <= url.size());
    return 0;
}
