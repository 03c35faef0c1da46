// The rules every URL passes before the server fetches it or posts to it
// (link previews, outgoing webhooks, on every hop of a redirect chain), and
// the image-signature test for downloaded preview images.
//
// Pure functions, any thread at once; the only state is the tests' loopback
// switch below. `is_fetchable_url` blocks while the host name is resolved
// (the system resolver) and cannot be cancelled meanwhile.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::server::link_preview {

// The pieces of one http(s) URL. No percent-decoding, no host normalisation.
struct UrlParts {
    std::string scheme;     // lower-cased; only "http" or "https" after a successful parse
    std::string authority;  // after "://" up to the first '/', '?' or '#'; never holds '@'
    std::string host;       // IPv6 literals without their brackets; never empty on success
    std::string path;       // from that delimiter to the end (query and fragment kept)
};

inline constexpr size_t MIN_URL_BYTES = 8;
inline constexpr size_t MAX_URL_BYTES = 2048;

// True for an http or https URL; `parts` is filled as far as the split went.
bool parse_url(std::string_view url, UrlParts& parts);

// 0 = no port given (or ":0"), 1..65535 = the port, -1 = invalid.
int url_port(const UrlParts& parts);

// First case-insensitive (ASCII) match of `needle` at or after `start`;
// npos when not found or the needle is empty.
size_t find_ci(std::string_view haystack, std::string_view needle, size_t start = 0);

// 8..2048 bytes, parses, and the port is valid. No name resolution.
bool is_http_url(std::string_view url);

// 8..2048 bytes, parses, the host resolves and every address is public.
bool is_fetchable_url(std::string_view url);

// A public unicast IPv4 or IPv6 address; null and other families are not.
bool is_public_address(const sockaddr* address);

// Begins with a PNG, JPEG, GIF or WEBP signature.
bool looks_like_image(std::string_view bytes);

// The address rule of `is_fetchable_url`: public, or in 127.0.0.0/8 while the
// test hook below is on.
bool screen_admits_address(const sockaddr* address);

// Tests only (never a setting): let the screen also admit 127.0.0.0/8, so
// tests can fetch from a local server. Nothing else can be admitted.
void set_screen_admits_loopback_for_tests(bool on);

}  // namespace orvane::server::link_preview
