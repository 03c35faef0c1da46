// libFuzzer target for the page readers of link previews: the meta-tag
// reader, the title reader, the JSON string reader and the caps. The input
// is a key, a line feed, and the page or answer text. Whatever the bytes:
// the one-walk meta reader gives what a plain walk per key gives (the
// reference below, with find_ci); a meta value and a title are pieces of
// the text (a title never starts or ends with a blank or line break); a
// JSON string is never longer than the text; the caps hold and `ok` is
// exactly a non-empty title.
// Seeds: a head with tags in each spelling and an oEmbed answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/seeds.h"
#include "server/media/page_metadata.h"
#include "server/media/url_screen.h"

namespace {

using namespace orvane::server::link_preview;

using orvane::fuzz::require;

// One walk per key, the plain way: every "<meta" by find_ci, the four
// attribute texts by substring, then the double- or single-quoted content.
std::string reference_meta(std::string_view html, std::string_view key) {
    const std::string k(key);
    const std::string patterns[] = {"property=\"" + k + "\"", "property='" + k + "'", "name=\"" + k + "\"",
                                    "name='" + k + "'"};
    size_t pos = 0;
    while (true) {
        const size_t start = find_ci(html, "<meta", pos);
        if (start == std::string_view::npos) return {};
        const size_t end = html.find('>', start);
        if (end == std::string_view::npos) return {};
        const std::string_view tag = html.substr(start, end - start + 1);
        pos = end + 1;
        bool match = false;
        for (const std::string& p : patterns) match = match || find_ci(tag, p) != std::string_view::npos;
        if (!match) continue;
        for (const char q : {'"', '\''}) {
            const std::string opener = std::string("content=") + q;
            const size_t at = find_ci(tag, opener);
            if (at == std::string_view::npos || at + opener.size() >= tag.size()) continue;
            const size_t close = tag.find(q, at + opener.size());
            if (close != std::string_view::npos)
                return std::string(tag.substr(at + opener.size(), close - at - opener.size()));
        }
    }
}

bool trimmed_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = orvane::fuzz::seed_dir();
    if (dir == nullptr) return 0;
    orvane::fuzz::write_seed(dir, "head",
                             "og:title\n<head><TITLE> t </title><meta content='x' PROPERTY='og:title'>"
                             "<meta name=\"og:title\" content=\"\"><meta property=og:title content=y></head>");
    orvane::fuzz::write_seed(dir, "oembed", "title\n{\"title\" : \"a\\\"b\\/c\\u00e9\\n\", \"width\": 4, \"x\":\"\\");
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    if (cut == std::string_view::npos) return 0;
    const std::string_view key = input.substr(0, cut);
    const std::string_view text = input.substr(cut + 1);

    const std::string meta = extract_meta_content(text, key);
    require(meta == reference_meta(text, key));
    require(meta.empty() || text.find(meta) != std::string_view::npos);
    const std::string_view keys[] = {key, "og:title", "description"};
    std::string values[3];
    extract_meta_contents(text, keys, values);
    for (size_t i = 0; i < 3; ++i) require(values[i] == reference_meta(text, keys[i]));
    const std::string title = extract_title(text);
    require(title.empty() || text.find(title) != std::string_view::npos);
    require(title.empty() || (!trimmed_end(title.front()) && !trimmed_end(title.back())));
    const std::string json = json_extract_string(text, key);
    require(json.size() <= text.size());

    FetchResult r;
    r.data.title = meta + title;
    r.data.description = json;
    r.data.site_name = std::string(text.substr(0, 300));
    r.data.image_url = std::string(text);
    finish_preview(r, key);
    require(r.data.url == key);
    require(r.data.title.size() <= TITLE_MAX_BYTES && r.data.description.size() <= DESCRIPTION_MAX_BYTES);
    require(r.data.site_name.size() <= SITE_NAME_MAX_BYTES && r.data.image_url.size() <= IMAGE_URL_MAX_BYTES);
    require(r.ok == !r.data.title.empty());
    return 0;
}
