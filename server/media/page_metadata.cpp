#include "server/media/page_metadata.h"

#include "server/media/http_client.h"
#include "server/media/url_screen.h"

namespace orvane::server::link_preview {
namespace {

bool is_trimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool contains_ci(std::string_view text, const std::string& needle) {
    return find_ci(text, needle) != std::string_view::npos;
}

// The bytes between `opener` (found case-blind) and the next `quote`; false
// when either is missing.
bool quoted_after(std::string_view tag, std::string_view opener, char quote, std::string& value) {
    const size_t at = find_ci(tag, opener);
    if (at == std::string_view::npos) return false;
    const size_t from = at + opener.size();
    if (from >= tag.size()) return false;
    const size_t close = tag.find(quote, from);
    if (close == std::string_view::npos) return false;
    value.assign(tag.substr(from, close - from));
    return true;
}

// attr + "=" + quote + key + quote, built by appends (GCC 12 warns falsely
// about operator+ chains on short literals).
std::string attribute(std::string_view attr, char quote, std::string_view key) {
    std::string out;
    out.reserve(attr.size() + key.size() + 3);
    out.append(attr).append(1, '=').append(1, quote).append(key).append(1, quote);
    return out;
}

void cut(std::string& text, size_t max_bytes) {
    if (text.size() > max_bytes) text.resize(max_bytes);
}

}  // namespace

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
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        }
    }
    return out;
}

std::string oembed_request_url(std::string_view page_url, const OembedSites& sites) {
    const auto has = [&](const std::string& domain, std::string_view tail) {
        std::string pattern = domain;
        pattern.append(tail);
        return !domain.empty() && page_url.find(pattern) != std::string_view::npos;
    };
    if (!sites.a_endpoint.empty() &&
        (has(sites.a_domain, "/watch") || has(sites.a_short_domain, "/") || has(sites.a_domain, "/shorts/")))
        return "https://" + sites.a_endpoint + "/oembed?url=" + percent_encode(page_url) + "&format=json";
    if (!sites.b_endpoint.empty() && has(sites.b_domain, "/"))
        return "https://" + sites.b_endpoint + "/api/oembed.json?url=" + percent_encode(page_url);
    return {};
}

std::string extract_meta_content(std::string_view html, std::string_view key) {
    const std::string patterns[] = {attribute("property", '"', key), attribute("property", '\'', key),
                                    attribute("name", '"', key), attribute("name", '\'', key)};
    size_t pos = 0;
    while (true) {
        const size_t start = find_ci(html, "<meta", pos);
        if (start == std::string_view::npos) return {};
        const size_t end = html.find('>', start);
        if (end == std::string_view::npos) return {};
        const std::string_view tag = html.substr(start, end - start + 1);
        pos = end + 1;
        bool match = false;
        for (const std::string& p : patterns) match = match || contains_ci(tag, p);
        if (!match) continue;
        std::string value;
        if (quoted_after(tag, "content=\"", '"', value) || quoted_after(tag, "content='", '\'', value)) return value;
    }
}

std::string json_extract_string(std::string_view json, std::string_view key) {
    std::string quoted(1, '"');
    quoted.append(key).append(1, '"');
    size_t p = json.find(quoted);
    if (p == std::string_view::npos) return {};
    p += quoted.size();
    while (p < json.size() && (json[p] == ' ' || json[p] == '\t' || json[p] == ':')) ++p;
    if (p >= json.size() || json[p] != '"') return {};
    std::string out;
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
        out += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
    }
    return out;
}

std::string extract_title(std::string_view html) {
    const size_t open = find_ci(html, "<title");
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
    if (d.site_name.empty() && parse_url(page_url, parts)) d.site_name = parts.authority;
    cut(d.title, TITLE_MAX_BYTES);
    cut(d.description, DESCRIPTION_MAX_BYTES);
    cut(d.site_name, SITE_NAME_MAX_BYTES);
    if (d.image_url.size() > IMAGE_URL_MAX_BYTES) d.image_url.clear();
    result.ok = !d.title.empty();
}

FetchResult read_head(std::string_view html, std::string_view page_url) {
    FetchResult result;
    LinkPreviewData& d = result.data;
    d.title = extract_meta_content(html, "og:title");
    if (d.title.empty()) d.title = extract_title(html);
    d.description = extract_meta_content(html, "og:description");
    if (d.description.empty()) d.description = extract_meta_content(html, "description");
    d.image_url = extract_meta_content(html, "og:image");
    d.site_name = extract_meta_content(html, "og:site_name");
    finish_preview(result, page_url);
    return result;
}

FetchResult fetch_metadata(const std::string& page_url, const std::atomic<bool>& stop,
                           const FetchSettings& settings) {
    const std::string oembed = oembed_request_url(page_url, settings.sites);
    if (!oembed.empty()) {
        const GetResult answer =
            http_get(oembed, "application/json", OEMBED_CAP_BYTES, false, stop, settings.contact_url);
        if (answer.ok && !answer.body.empty() && answer.body[0] == '{') {
            FetchResult result;
            result.data.title = json_extract_string(answer.body, "title");
            result.data.description = json_extract_string(answer.body, "author_name");
            result.data.image_url = json_extract_string(answer.body, "thumbnail_url");
            result.data.site_name = json_extract_string(answer.body, "provider_name");
            finish_preview(result, page_url);
            if (result.ok) return result;
        }
    }

    const GetResult page = http_get(page_url, "text/html", PAGE_CAP_BYTES, true, stop, settings.contact_url);
    if (!page.ok || page.body.empty()) return {};
    return read_head(page.body, page_url);
}

std::vector<uint8_t> fetch_image(const std::string& image_url, const std::atomic<bool>& stop,
                                 std::string_view contact_url) {
    if (image_url.empty()) return {};
    const GetResult got = http_get(image_url, "image/*", IMAGE_CAP_BYTES, false, stop, contact_url);
    if (!got.ok || !looks_like_image(got.body)) return {};
    return std::vector<uint8_t>(got.body.begin(), got.body.end());
}

}  // namespace orvane::server::link_preview
