/*
 * Screens URLs and socket addresses before the server contacts a host. parse_url splits a URL into
 * UrlParts without decoding anything, and url_port reads the port back out of the stored
 * authority. is_http_url joins the two with the byte-length bounds, while is_fetchable_url also
 * resolves the host through getaddrinfo and requires each returned address to pass
 * screen_admits_address. Public means outside a fixed list of IPv4 ranges; IPv6 forms that embed
 * an IPv4 address (mapped, NAT64, 6to4) are judged by that embedded address. The atomic loopback
 * switch is the only shared state.
 */
#include "server/media/url_screen.h"

#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace orvane::server::link_preview {
namespace {

// Atomic because a test may flip it while other threads screen; relaxed loads are enough, since it
// guards no other data.
std::atomic<bool> g_screen_admits_loopback{false};

// ASCII-only folding that does not depend on the C locale, so scheme and find_ci comparisons
// behave the same under any locale setting.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct Ipv4Range {
    uint32_t base;
    int prefix_bits;
};

// Packs four octets into a host-order value, e.g. ip4(10, 0, 0, 0) is 0x0A000000.
constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// Not public: special-purpose, private and documentation ranges.
constexpr Ipv4Range NON_PUBLIC_V4[] = {
    {ip4(0, 0, 0, 0), 8},        // this network
    {ip4(10, 0, 0, 0), 8},       // private
    {ip4(100, 64, 0, 0), 10},    // shared address space (carrier NAT)
    {ip4(127, 0, 0, 0), 8},      // loopback
    {ip4(169, 254, 0, 0), 16},   // link-local
    {ip4(172, 16, 0, 0), 12},    // private
    {ip4(192, 0, 0, 0), 24},     // protocol assignments
    {ip4(192, 0, 2, 0), 24},     // documentation
    {ip4(192, 168, 0, 0), 16},   // private
    {ip4(198, 18, 0, 0), 15},    // benchmarking
    {ip4(198, 51, 100, 0), 24},  // documentation
    {ip4(203, 0, 113, 0), 24},   // documentation
    {ip4(224, 0, 0, 0), 3},      // multicast, reserved, limited broadcast
};

bool public_v4(uint32_t host_order) {
    for (const Ipv4Range& r : NON_PUBLIC_V4) {
        const uint32_t mask = ~uint32_t{0} << (32 - r.prefix_bits);
        if ((host_order & mask) == r.base) return false;
    }
    return true;
}

// Reads four bytes in network order into the host-order value that public_v4 expects.
uint32_t v4_from_bytes(const uint8_t* b) {
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

bool all_zero(const uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// `b` is the 16 address bytes in network order.
bool public_v6(const uint8_t* b) {
    if (all_zero(b, 12)) return false;  // ::/96: unspecified, loopback, IPv4-compatible
    const bool mapped = all_zero(b, 10) && b[10] == 0xFF && b[11] == 0xFF;
    static constexpr uint8_t NAT64[12] = {0x00, 0x64, 0xFF, 0x9B};
    if (mapped || std::memcmp(b, NAT64, 12) == 0) return public_v4(v4_from_bytes(b + 12));
    if (b[0] == 0xFC || b[0] == 0xFD) return false;  // unique local
    // fe80:: has the 0x80 bit set in b[1] and is refused; fe00:: has it clear and passes.
    if (b[0] == 0xFE) return (b[1] & 0x80) == 0;     // fe80::/9: link-local and site-local
    if (b[0] == 0xFF) return false;                  // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
    // 6to4 carries an IPv4 address that a relay would reach for us; Teredo
    // tunnels to whatever its embedded (obfuscated) address names.
    if (b[0] == 0x20 && b[1] == 0x02) return public_v4(v4_from_bytes(b + 2));
    // The Teredo prefix 2001:0000::/32 is refused as a whole.
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) return false;
    return true;
}

bool loopback_v4(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) return false;
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

bool parse_url(std::string_view url, UrlParts& parts) {
    if (url.size() < 3) return false;
    size_t colon = url.find(':');
    while (colon != std::string_view::npos && url.substr(colon + 1, 2) != "//") colon = url.find(':', colon + 1);
    if (colon == std::string_view::npos) return false;

    parts.scheme.assign(url.substr(0, colon));
    for (char& c : parts.scheme) c = lower_ascii(c);
    if (parts.scheme != "http" && parts.scheme != "https") return false;

    const size_t authority_start = colon + 3;
    size_t authority_end = url.find_first_of("/?#", authority_start);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    const std::string_view authority = url.substr(authority_start, authority_end - authority_start);
    parts.path.assign(url.substr(authority_end));
    if (authority.find('@') != std::string_view::npos) return false;  // user information never accepted
    parts.authority.assign(authority);

    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        parts.host.assign(authority.substr(1, close - 1));
    } else {
        // Without brackets the host ends at the first ':', so "a.b:8080" gives "a.b".
        parts.host.assign(authority.substr(0, authority.find(':')));
    }

    for (char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;
    }
    return !parts.host.empty();
}

// "h:8080" gives 8080, "h:" or no colon gives 0, and "h:8a" gives -1. Checking the limit after
// each digit stops a long run of digits before the int can overflow.
int url_port(const UrlParts& parts) {
    const std::string_view authority = parts.authority;
    std::string_view text;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close != std::string_view::npos) text = authority.substr(close + 1);
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos) text = authority.substr(colon);
    }
    if (text.size() < 2 || text.front() != ':') return 0;
    int value = 0;
    for (char c : text.substr(1)) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        if (value > 65535) return -1;
    }
    return value;
}

size_t find_ci(std::string_view haystack, std::string_view needle, size_t start) {
    // Ordering the size test before the subtraction keeps the unsigned math from wrapping.
    if (needle.empty() || needle.size() > haystack.size() || start > haystack.size() - needle.size())
        return std::string_view::npos;
    const size_t last = haystack.size() - needle.size();
    // Plain scan over each start position. Example: haystack "AbCabc", needle "abc", start 1 fails
    // at 1 and 2 and returns 3.
    for (size_t p = start; p <= last; ++p) {
        size_t i = 0;
        while (i < needle.size() && lower_ascii(haystack[p + i]) == lower_ascii(needle[i])) ++i;
        if (i == needle.size()) return p;
    }
    return std::string_view::npos;
}

bool is_http_url(std::string_view url) {
    if (url.size() < MIN_URL_BYTES || url.size() > MAX_URL_BYTES) return false;
    UrlParts parts;
    return parse_url(url, parts) && url_port(parts) != -1;
}

bool is_fetchable_url(std::string_view url) {
    if (url.size() < MIN_URL_BYTES || url.size() > MAX_URL_BYTES) return false;
    UrlParts parts;
    if (!parse_url(url, parts)) return false;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    // The answer list is freed on every path once one is obtained.
    if (::getaddrinfo(parts.host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) {
        if (answer != nullptr) ::freeaddrinfo(answer);
        return false;
    }
    bool all_admitted = true;
    // Stops at the first address that is not admitted, so a single private address rejects the
    // whole host.
    for (const addrinfo* a = answer; a != nullptr && all_admitted; a = a->ai_next)
        all_admitted = screen_admits_address(a->ai_addr);
    ::freeaddrinfo(answer);
    return all_admitted;
}

bool is_public_address(const sockaddr* address) {
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return public_v4(ntohl(in->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return public_v6(in6->sin6_addr.s6_addr);
    }
    return false;
}

// Each prefix compare comes only after its size check: JPEG needs 3 bytes, GIF 4, PNG 8, and WEBP
// 12 with "RIFF" at offset 0 and "WEBP" at offset 8.
bool looks_like_image(std::string_view bytes) {
    static constexpr std::string_view PNG("\x89PNG\r\n\x1A\n", 8);
    if (bytes.size() >= 8 && bytes.substr(0, 8) == PNG) return true;
    if (bytes.size() < 3) return false;
    if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return true;
    if (bytes.size() == 3) return false;
    if (bytes.substr(0, 4) == "GIF8") return true;
    return bytes.substr(0, 4) == "RIFF" && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP";
}

bool screen_admits_address(const sockaddr* address) {
    if (is_public_address(address)) return true;
    return g_screen_admits_loopback.load(std::memory_order_relaxed) && loopback_v4(address);
}

// A sequentially consistent store, which the relaxed loads in screen_admits_address then observe.
void set_screen_admits_loopback_for_tests(bool on) { g_screen_admits_loopback.store(on); }

}  // namespace orvane::server::link_preview
