/*
 * Builds link-preview fields for a page URL. fetch_metadata first asks an oEmbed endpoint chosen
 * by oembed_request_url, then falls back to reading the page's HTML through read_head. The HTML
 * side is a byte scanner, not a parser: next_tag finds tags case-blind, names_key and quoted_after
 * read attributes out of each meta tag, and extract_title takes the title element's text. Both
 * paths end in finish_preview, which sets the URL, fills a missing site name, applies the byte
 * caps and sets ok from the title.
 */
#include "server/media/page_metadata.h"

#include <cstring>
#include <iterator>

#include "server/media/http_client.h"
#include "server/media/url_screen.h"

namespace orvane::server::link_preview {
namespace {

bool is_trimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Lowers ASCII A-Z only; every other byte, including UTF-8 bytes, is compared exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equal_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool ends_with_ci(std::string_view text, std::string_view tail) {
    // The size check comes first so the substr start never underflows.
    return text.size() >= tail.size() && equal_ci(text.substr(text.size() - tail.size()), tail);
}

// The next '<' followed by `name` (any letter case) at or after `from`, as
// find_ci would find "<" + name, but skipping to each '<' with memchr.
size_t next_tag(std::string_view html, std::string_view name, size_t from) {
    while (from < html.size()) {
        const void* lt = std::memchr(html.data() + from, '<', html.size() - from);
        if (lt == nullptr) return std::string_view::npos;
        const size_t at = static_cast<size_t>(static_cast<const char*>(lt) - html.data());
        // html.size() - at - 1 counts the bytes after the '<'; since at < size it never wraps.
        if (html.size() - at - 1 >= name.size() && equal_ci(html.substr(at + 1, name.size()), name)) return at;
        from = at + 1;
    }
    return std::string_view::npos;
}

// The tag holds property=, or name=, then a quote, `key` (any letter case)
// and the same quote: the substring test on those four texts, done by
// looking only behind and after each quote.
bool names_key(std::string_view tag, std::string_view key) {
    // Steps from quote to quote; only a quote right after '=' can open an attribute value. In
    // <meta property="og:title" ...>, the first quote follows property=, and og:title plus a
    // matching quote come after it.
    for (size_t q = tag.find_first_of("\"'"); q != std::string_view::npos; q = tag.find_first_of("\"'", q + 1)) {
        if (q == 0 || tag[q - 1] != '=') continue;
        // before ends just ahead of the '=', so property or name must touch it: name = "x" with
        // spaces is not matched.
        const std::string_view before = tag.substr(0, q - 1);
        if (!ends_with_ci(before, "property") && !ends_with_ci(before, "name")) continue;
        const size_t from = q + 1;
        // There must be room for the key and its closing quote, or tag[from + key.size()] would
        // read past the end.
        if (tag.size() - from < key.size() + 1) continue;
        if (equal_ci(tag.substr(from, key.size()), key) && tag[from + key.size()] == tag[q]) return true;
    }
    return false;
}

// The bytes between `opener` (found case-blind) and the next `quote`; false
// when either is missing.
bool quoted_after(std::string_view tag, std::string_view opener, char quote, std::string& value) {
    // The opener includes its quote (content=" or content='), so an unquoted content= is never
    // read.
    const size_t at = find_ci(tag, opener);
    if (at == std::string_view::npos) return false;
    const size_t from = at + opener.size();
    // An opener at the very end of the tag leaves nothing to search.
    if (from >= tag.size()) return false;
    const size_t close = tag.find(quote, from);
    if (close == std::string_view::npos) return false;
    value.assign(tag.substr(from, close - from));
    return true;
}

// Cuts bytes, not characters.
void cut(std::string& text, size_t max_bytes) {
    if (text.size() > max_bytes) text.resize(max_bytes);
}

}  // namespace

// Each byte outside the unreserved set becomes three characters, hence the 3x reserve; '&' (0x26)
// becomes %26.
std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            // The high nibble comes first, then the low one.
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        }
    }
    return out;
}

std::string oembed_request_url(std::string_view page_url, const OembedSites& sites) {
    // The pattern is the domain followed by a path tail, searched anywhere in the URL. An empty
    // domain never matches, so it turns that pattern off.
    const auto has = [&](const std::string& domain, std::string_view tail) {
        std::string pattern = domain;
        pattern.append(tail);
        return !domain.empty() && page_url.find(pattern) != std::string_view::npos;
    };
    // Site a is tried first, through three patterns. An empty endpoint skips a site even when its
    // domain matches.
    if (!sites.a_endpoint.empty() &&
        (has(sites.a_domain, "/watch") || has(sites.a_short_domain, "/") || has(sites.a_domain, "/shorts/")))
        return "https://" + sites.a_endpoint + "/oembed?url=" + percent_encode(page_url) + "&format=json";
    if (!sites.b_endpoint.empty() && has(sites.b_domain, "/"))
        return "https://" + sites.b_endpoint + "/api/oembed.json?url=" + percent_encode(page_url);
    return {};
}

std::string extract_meta_content(std::string_view html, std::string_view key) {
    std::string value;
    // Wraps the single key and its value as one-element spans for the multi-key walk.
    extract_meta_contents(html, {&key, 1}, {&value, 1});
    return value;
}

// One walk over the meta tags for every key: each key takes the content of
// the first tag that names it and has a quoted content, as one walk per key
// would, but the page is read once.
void extract_meta_contents(std::string_view html, std::span<const std::string_view> keys,
                           std::span<std::string> values) {
    // left counts the keys still unfound, so the walk stops once every key has a value; an empty
    // keys span returns at once.
    std::vector<bool> found(keys.size(), false);
    size_t left = keys.size();
    size_t pos = 0;
    while (left > 0) {
        const size_t start = next_tag(html, "meta", pos);
        if (start == std::string_view::npos) return;
        const size_t end = html.find('>', start);
        if (end == std::string_view::npos) return;
        const std::string_view tag = html.substr(start, end - start + 1);
        // pos moves past this tag, so each tag is read only once.
        pos = end + 1;
        bool content_read = false;
        bool has_content = false;
        std::string content;
        for (size_t k = 0; k < keys.size(); ++k) {
            // Filled keys are skipped, so a later tag that names the same key never replaces the
            // first value.
            if (found[k] || !names_key(tag, keys[k])) continue;
            // Content is parsed at most once per tag, and only when some key names the tag.
            if (!content_read) {
                content_read = true;
                has_content = quoted_after(tag, "content=\"", '"', content) ||
                              quoted_after(tag, "content='", '\'', content);
            }
            if (!has_content) break;  // no later key can use this tag either
            values[k] = content;
            found[k] = true;
            --left;
        }
    }
}

// The first occurrence of the quoted key wins, wherever it sits in the text. Only spaces, tabs and
// ':' may lie between the key and its string value.
std::string json_extract_string(std::string_view json, std::string_view key) {
    std::string quoted(1, '"');
    quoted.append(key).append(1, '"');
    size_t p = json.find(quoted);
    if (p == std::string_view::npos) return {};
    p += quoted.size();
    while (p < json.size() && (json[p] == ' ' || json[p] == '\t' || json[p] == ':')) ++p;
    if (p >= json.size() || json[p] != '"') return {};
    std::string out;
    // Copies up to the next unescaped quote; an unterminated string returns what was read so far.
    for (++p; p < json.size() && json[p] != '"'; ++p) {
        if (json[p] != '\\') {
            out += json[p];
            continue;
        }
        if (p + 1 == json.size()) {
            out += '\\';  // a last lone backslash is kept
            break;
        }
        const char escaped = json[++p];
        // Only \n and \t are translated; any other escaped byte is kept as itself, so \" gives "
        // and \/ gives /.
        out += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
    }
    return out;
}

std::string extract_title(std::string_view html) {
    // The text runs from the first '>' after <title to the first </title> after that.
    const size_t open = next_tag(html, "title", 0);
    if (open == std::string_view::npos) return {};
    const size_t gt = html.find('>', open);
    if (gt == std::string_view::npos) return {};
    const size_t close = find_ci(html, "</title>", gt);
    if (close == std::string_view::npos) return {};
    size_t from = gt + 1;
    size_t to = close;
    while (from < to && is_trimmed(html[from])) ++from;
    while (to > from && is_trimmed(html[to - 1])) --to;
    return std::string(html.substr(from, to - from));
}

void finish_preview(FetchResult& result, std::string_view page_url) {
    LinkPreviewData& d = result.data;
    d.url.assign(page_url);
    UrlParts parts;
    // The authority is used only when neither oEmbed nor og:site_name gave a site name; an
    // unparsable URL leaves it empty.
    if (d.site_name.empty() && parse_url(page_url, parts)) d.site_name = parts.authority;
    cut(d.title, TITLE_MAX_BYTES);
    cut(d.description, DESCRIPTION_MAX_BYTES);
    cut(d.site_name, SITE_NAME_MAX_BYTES);
    // An oversized image URL is dropped rather than cut, since a cut URL would name a different
    // resource.
    if (d.image_url.size() > IMAGE_URL_MAX_BYTES) d.image_url.clear();
    // A preview with no title is not usable, whatever else it holds.
    result.ok = !d.title.empty();
}

FetchResult read_head(std::string_view html, std::string_view page_url) {
    FetchResult result;
    LinkPreviewData& d = result.data;
    // The order matters: values[0] to values[4] are read back by index below.
    static constexpr std::string_view KEYS[] = {"og:title", "og:description", "description", "og:image",
                                                "og:site_name"};
    std::string values[std::size(KEYS)];
    extract_meta_contents(html, KEYS, values);
    // og:title wins; the title element is the fallback.
    d.title = values[0].empty() ? extract_title(html) : std::move(values[0]);
    // og:description wins, then the plain description meta tag.
    d.description = std::move(values[1].empty() ? values[2] : values[1]);
    d.image_url = std::move(values[3]);
    d.site_name = std::move(values[4]);
    finish_preview(result, page_url);
    return result;
}

FetchResult fetch_metadata(const std::string& page_url, const std::atomic<bool>& stop,
                           const FetchSettings& settings) {
    // An empty request means neither site matched, so only the HTML path runs.
    const std::string oembed = oembed_request_url(page_url, settings.sites);
    if (!oembed.empty()) {
        const GetResult answer =
            http_get(oembed, "application/json", OEMBED_CAP_BYTES, false, stop, settings.contact_url);
        // Only a body starting with '{' is treated as JSON; the oEmbed author_name serves as the
        // description.
        if (answer.ok && !answer.body.empty() && answer.body[0] == '{') {
            FetchResult result;
            result.data.title = json_extract_string(answer.body, "title");
            result.data.description = json_extract_string(answer.body, "author_name");
            result.data.image_url = json_extract_string(answer.body, "thumbnail_url");
            result.data.site_name = json_extract_string(answer.body, "provider_name");
            finish_preview(result, page_url);
            // An oEmbed answer with no title falls through to fetching the page itself.
            if (result.ok) return result;
        }
    }

    const GetResult page = http_get(page_url, "text/html", PAGE_CAP_BYTES, true, stop, settings.contact_url);
    // A failed or empty page returns a default FetchResult, whose ok is false.
    if (!page.ok || page.body.empty()) return {};
    return read_head(page.body, page_url);
}

std::vector<uint8_t> fetch_image(const std::string& image_url, const std::atomic<bool>& stop,
                                 std::string_view contact_url) {
    if (image_url.empty()) return {};
    const GetResult got = http_get(image_url, "image/*", IMAGE_CAP_BYTES, false, stop, contact_url);
    // A body that fails looks_like_image is discarded.
    if (!got.ok || !looks_like_image(got.body)) return {};
    return std::vector<uint8_t>(got.body.begin(), got.body.end());
}

}  // namespace orvane::server::link_preview
