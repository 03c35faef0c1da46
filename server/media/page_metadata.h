// Turns a page URL into a link preview's fields: the oEmbed endpoint of one
// of two video sites first, else the page's HTML head (Open Graph tags with
// plain fallbacks). Runs on the link-preview fetcher's workers; every GET
// goes through http_get (screened, capped) and gives up once `stop` is set.
//
// Texts are kept as raw bytes (no entity or percent decoding, no charset
// conversion); the caps cut bytes. Pure functions apart from the network:
// any number may run at once. Nothing is reported as an error: an unusable
// page gives `ok` false, an unusable image no image.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/soundboard_records.h"

namespace orvane::server::link_preview {

inline constexpr size_t TITLE_MAX_BYTES = 256;
inline constexpr size_t DESCRIPTION_MAX_BYTES = 512;
inline constexpr size_t SITE_NAME_MAX_BYTES = 128;
inline constexpr size_t IMAGE_URL_MAX_BYTES = 2048;

// The two video sites asked over oEmbed. Domains are matched as plain
// substrings of the page URL; endpoints are host[:port], always asked over
// https. An empty domain or endpoint turns its site off (the defaults are
// the configuration's).
struct OembedSites {
    std::string a_domain;
    std::string a_short_domain;
    std::string a_endpoint;
    std::string b_domain;
    std::string b_endpoint;
};

// What a fetch needs besides the URL.
struct FetchSettings {
    OembedSites sites;
    std::string contact_url;  // named in the user agent; may be empty
};

struct FetchResult {
    bool ok = false;  // the preview has a title
    LinkPreviewData data;
};

FetchResult fetch_metadata(const std::string& page_url, const std::atomic<bool>& stop, const FetchSettings& settings);

// The image at `image_url` when it has an image signature (cut at 512 KiB);
// empty otherwise.
std::vector<uint8_t> fetch_image(const std::string& image_url, const std::atomic<bool>& stop,
                                 std::string_view contact_url = {});

// The oEmbed request for `page_url` (the first matching pattern wins), or
// empty when the page belongs to neither site.
std::string oembed_request_url(std::string_view page_url, const OembedSites& sites);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX, so a page URL cannot add
// parameters to the request it is carried in.
std::string percent_encode(std::string_view text);

// The content of the first <meta> whose property= or name= is `key` (quoted,
// any letter case); empty when none. Unquoted values are never found.
std::string extract_meta_content(std::string_view html, std::string_view key);

// extract_meta_content for several keys in one walk over the page; each
// value lands at its key's index (`values` as long as `keys`).
void extract_meta_contents(std::string_view html, std::span<const std::string_view> keys,
                           std::span<std::string> values);

// The string value after the first quoted `key` anywhere in the text, with
// simple escapes undone; empty for any other value type.
std::string json_extract_string(std::string_view json, std::string_view key);

// The trimmed text of the first <title> element; empty when there is none.
std::string extract_title(std::string_view html);

// The preview a page's HTML gives: Open Graph tags, with the title element
// and the description tag as fallbacks, then finish_preview.
FetchResult read_head(std::string_view html, std::string_view page_url);

// Sets `url`, the authority as a missing site name, the caps, and `ok`.
void finish_preview(FetchResult& result, std::string_view page_url);

}  // namespace orvane::server::link_preview
