// The small HTTP(S) client of link previews (GET, on the fetcher's threads)
// and outgoing webhooks (POST, on the webhook pool's threads), on libcurl.
//
// Every request uses its own easy handle and shares nothing, so any number of
// threads may call at once; curl_global_init must have run before the first
// thread starts (main does it). Redirects are never followed by libcurl:
// `http_get` follows them itself and screens every hop (url_screen.h); the
// address really connected to is checked again at connect, so a name that
// resolves to a private address only after the screen is still refused.
// Nothing here throws; every failure is a value.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::server::link_preview {

inline constexpr int GET_MAX_REQUESTS = 6;           // the first request plus at most 5 redirects
inline constexpr size_t LOCATION_MAX_BYTES = 2046;   // longer Location values count as absent
inline constexpr size_t HEADER_MAX_BYTES = 65536;    // all response headers of one request
inline constexpr size_t PAGE_CAP_BYTES = 1048576;    // callers' caps: HTML page (head-stop on)
inline constexpr size_t OEMBED_CAP_BYTES = 16384;    //   oEmbed answer
inline constexpr size_t IMAGE_CAP_BYTES = 524288;    //   preview image

// One response as a single GET saw it.
struct GetResponse {
    int status = 0;                   // 0 when none was read
    std::string location;             // 3xx only: the raw Location value, empty when absent or too long
    std::string body;                 // never for 3xx; at most the cap
    bool refused_at_connect = false;  // the connect check refused the address
};

struct GetResult {
    bool ok = false;  // the last response was 2xx
    std::string body;
};

// "Mozilla/5.0 (compatible; MivraBot/1.0; +<contact>)"; control bytes of the
// contact are dropped, and without a contact the "; +..." part is left out.
std::string get_user_agent(std::string_view contact_url);

// One GET, redirects not followed, no screening of the URL. False when the
// request could not be made or did not end well (time-out, connection or
// TLS error, refused at connect, cancelled); a stop at the cap or after
// "</head>" (with `stop_at_head`) is a success.
bool get_without_redirects(const std::string& url, std::string_view accept, size_t cap, bool stop_at_head,
                           const std::atomic<bool>& cancel, std::string_view contact_url, GetResponse& out);

// The redirect-following GET: at most GET_MAX_REQUESTS requests, each URL
// screened first. Every failure is the same failed result with an empty body;
// only refusals are logged.
GetResult http_get(const std::string& url, std::string_view accept, size_t cap, bool stop_at_head,
                   const std::atomic<bool>& cancel, std::string_view contact_url = {});

// The absolute URL of the next hop from the requested URL and a Location
// value; empty when the requested URL does not parse. No dot segments are
// resolved and nothing is re-encoded.
std::string resolve_redirect(std::string_view requested_url, std::string_view location);

// One POST of `body` as it is with `header_lines` (each without CR LF; a line
// holding CR or LF fails the call). Returns the response's status code
// (redirects are returned, not followed; the answer body is not read) or -1.
// Non-public targets are refused unless `allow_non_public`; the cancel flag
// is read once, before connecting.
int http_post_json(const std::string& url, std::string_view body, const std::vector<std::string>& header_lines,
                   bool allow_non_public, const std::atomic<bool>& cancel);

// Tests only (never settings): let the connect check admit 127.0.0.0/8, and
// verify servers against `path` instead of the system's certificates (empty:
// the system's again).
void set_connect_admits_loopback_for_tests(bool on);
void set_ca_file_for_tests(const std::string& path);

}  // namespace orvane::server::link_preview
