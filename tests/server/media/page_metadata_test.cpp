// Page metadata: the meta-tag, title and JSON readers and the caps as
// tables, then whole fetches against the scripted local servers (pages on
// plain HTTP, the oEmbed endpoint on TLS), with the test hooks admitting
// 127.0.0.0/8 only.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "server/media/http_client.h"
#include "server/media/page_metadata.h"
#include "server/media/url_screen.h"
#include "tests/support/http_test_server.h"

namespace orvane::server::link_preview {
namespace {

using test::HttpTestServer;
using Reply = HttpTestServer::Reply;

// Wraps a body in a Reply whose other fields keep their defaults. Tests that need another status,
// such as 404 or 500, build the Reply themselves.
Reply body(std::string text) {
    Reply r;
    r.body = std::move(text);
    return r;
}

TEST(ExtractMetaContent, Cases) {
    // Each row holds a case name, the HTML and the value expected for key og:title. Two rows show
    // how the search moves on. With content=T unquoted, the first tag is passed over and the
    // second tag's "U" is returned. With content="" the first match ends the search, so the later
    // "U" is never reached.
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {"double quotes", R"(<meta property="og:title" content="T">)", "T"},
        {"single quotes", R"(<meta property='og:title' content='T'>)", "T"},
        {"content first", R"(<meta content="T" property="og:title">)", "T"},
        {"name attribute", R"(<meta name="og:title" content="T">)", "T"},
        {"letter case of tag, attribute and key", R"(<MeTa PROPERTY="OG:Title" CONTENT="T">)", "T"},
        {"mixed quotes on the value", R"(<meta property="og:title" content='T'>)", "T"},
        {"unquoted value is not found", R"(<meta property="og:title" content=T><meta name="og:title" content="U">)",
         "U"},
        {"unquoted key is not found", R"(<meta property=og:title content="T">)", ""},
        {"blank around = is not found", R"(<meta property = "og:title" content="T">)", ""},
        {"empty value ends the search", R"(<meta property="og:title" content=""><meta name="og:title" content="U">)",
         ""},
        {"later tag after a non-matching one", R"(<meta charset="utf-8"><meta property="og:title" content="T">)", "T"},
        {"a longer key does not match", R"(<meta property="og:title:x" content="T">)", ""},
        {"attribute ending in name matches", R"(<meta itemname="og:title" content="T">)", "T"},
        {"tag without >", R"(<meta property="og:title" content="T")", ""},
        {"value kept raw", R"(<meta property="og:title" content="a &amp; b%20">)", "a &amp; b%20"},
    };
    // The case name is streamed into the failure message so a broken row shows which case it is.
    for (const auto& [name, html, want] : cases) EXPECT_EQ(extract_meta_content(html, "og:title"), want) << name;
}

TEST(ExtractTitle, TrimsOnlyBlanksAndLineBreaks) {
    // Only space, tab, CR and LF are trimmed, so vertical tab and form feed survive. The tag
    // matches in any letter case, even with attributes. A title with no closing tag gives an empty
    // string, and so does a cut-off opening tag.
    const std::tuple<std::string, std::string> cases[] = {
        {"<TITLE lang=en>\n\t  Hello  world \r\n</Title>", "Hello  world"},
        {"<title> \n\t\r </title>", ""},
        {"<title>\vX\f</title>", "\vX\f"},
        {"<title>no end", ""},
        {"<title", ""},
        {"no title", ""},
    };
    for (const auto& [html, want] : cases) EXPECT_EQ(extract_title(html), want) << html;
}

TEST(JsonExtractString, Cases) {
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {"plain", R"({"title": "T"})", "T"},
        {"colons, tabs and blanks skipped", "{\"title\"\t: :\"T\"}", "T"},
        {"escaped quote, slash, backslash", R"({"title":"a\"b\/c\\d"})", "a\"b/c\\d"},
        {"newline and tab", R"({"title":"a\nb\tc"})", "a\nb\tc"},
        {"other escapes give their byte", R"({"title":"caf\u00e9\r"})", "cafu00e9r"},
        {"number value", R"({"title": 12})", ""},
        {"line break before value", "{\"title\":\n\"T\"}", ""},
        {"unterminated string", R"({"title":"abc)", "abc"},
        {"last lone backslash kept", "{\"title\":\"ab\\", "ab\\"},
        {"only the first quoted key is looked at", R"({"name":"title","title":"T"})", ""},
        {"key is case-sensitive", R"({"Title":"T"})", ""},
        {"missing", R"({})", ""},
    };
    // Every row looks up the same key, "title".
    for (const auto& [name, json, want] : cases) EXPECT_EQ(json_extract_string(json, "title"), want) << name;
}

TEST(FinishPreview, CapsAndSiteName) {
    FetchResult r;
    // Each field starts over its cap (300, 600, 200), and the image URL sits exactly at 2048.
    r.data.title = std::string(300, 't');
    r.data.description = std::string(600, 'd');
    r.data.site_name = std::string(200, 's');
    r.data.image_url = std::string(2048, 'i');
    // finish_preview cuts title, description and site name to 256, 512 and 128 bytes, and stores
    // the page URL. The 2048-byte image URL is kept whole.
    finish_preview(r, "http://h/x");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data.url, "http://h/x");
    EXPECT_EQ(r.data.title.size(), 256u);
    EXPECT_EQ(r.data.description.size(), 512u);
    EXPECT_EQ(r.data.site_name.size(), 128u);
    EXPECT_EQ(r.data.image_url.size(), 2048u);

    FetchResult longer;
    longer.data.image_url = std::string(2049, 'i');
    finish_preview(longer, "https://host:8080/p?q");
    EXPECT_FALSE(longer.ok);  // no title
    EXPECT_EQ(longer.data.image_url, "");
    EXPECT_EQ(longer.data.site_name, "host:8080");

    FetchResult unparsed;
    unparsed.data.title = "T";
    // A string that does not parse as a URL leaves the site name empty.
    finish_preview(unparsed, "not a url");
    EXPECT_EQ(unparsed.data.site_name, "");
}

TEST(OembedRequestUrl, PatternsInOrder) {
    // Read by position, these are site A's two domains, A's endpoint host, site B's domain and B's
    // endpoint host with its port.
    const OembedSites sites{"a.test", "a.be", "api.a.test", "b.test", "api.b.test:8443"};
    const std::tuple<std::string, std::string> cases[] = {
        {"https://www.a.test/watch?v=1", "https://api.a.test/oembed?url=https%3A%2F%2Fwww.a.test%2Fwatch%3Fv%3D1&format=json"},
        {"http://a.be/x", "https://api.a.test/oembed?url=http%3A%2F%2Fa.be%2Fx&format=json"},
        {"http://a.test/shorts/x", "https://api.a.test/oembed?url=http%3A%2F%2Fa.test%2Fshorts%2Fx&format=json"},
        // Site A's patterns are tried before site B's.
        {"http://b.test/go?u=a.test/watch", "https://api.a.test/oembed?url=http%3A%2F%2Fb.test%2Fgo%3Fu%3Da.test%2Fwatch&format=json"},
        {"http://b.test/1~a_b-c.d", "https://api.b.test:8443/api/oembed.json?url=http%3A%2F%2Fb.test%2F1~a_b-c.d"},
        {"http://a.test/", ""},
        {"http://A.TEST/watch", ""},  // plain, case-sensitive match
    };
    for (const auto& [page, want] : cases) EXPECT_EQ(oembed_request_url(page, sites), want) << page;

    // An empty domain would match every URL; it turns its pattern off.
    const OembedSites off{"", "", "api.a.test", "", ""};
    // Site A's endpoint host is set, yet with both A domains empty neither a watch path nor a bare
    // path is matched.
    EXPECT_EQ(oembed_request_url("http://x/watch", off), "");
    EXPECT_EQ(oembed_request_url("http://x/", off), "");
}

class FetchTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // libcurl honours the proxy variables, so they are cleared to keep every request going
        // straight to the local servers.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
    }
    void SetUp() override {
        set_screen_admits_loopback_for_tests(true);
        set_connect_admits_loopback_for_tests(true);
        set_ca_file_for_tests(oembed.ca_file());
        settings.sites = {"v.test", "v.be", "127.0.0.1:" + std::to_string(oembed.port()), "", ""};
    }
    void TearDown() override {
        // Every hook is reset, so a later test in the same binary sees loopback refused again.
        set_screen_admits_loopback_for_tests(false);
        set_connect_admits_loopback_for_tests(false);
        set_ca_file_for_tests("");
    }
    // The stop flag is never set here, so each fetch runs to its end.
    FetchResult fetch(const std::string& url) { return fetch_metadata(url, stop, settings); }
    size_t page_requests() const { return pages.requests().size(); }
    size_t oembed_requests() const { return oembed.requests().size(); }
    // The oEmbed target for `page`, spelled out so a fault in the encoder shows.
    std::string oembed_target(const std::string& encoded_page) const {
        // This is site A's endpoint form, as checked in OembedRequestUrl.
        return "/oembed?url=" + encoded_page + "&format=json";
    }

    std::atomic<bool> stop{false};
    FetchSettings settings;
    HttpTestServer pages;
    HttpTestServer oembed{HttpTestServer::Mode::Tls};
};

TEST_F(FetchTest, OpenGraphTagsWinOverTheTitle) {
    pages.reply("/p", body("<html><head><title>Plain</title>"
                           "<meta property=\"og:title\" content=\"  Og title \">"
                           "<meta name=\"description\" content=\"Plain description\">"
                           "<meta property=\"og:image\" content=\"/i.png\"></head><body>x</body></html>"));
    // The path "/p" matches no oEmbed pattern, so only the page server is asked.
    const FetchResult r = fetch(pages.url("/p"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data.url, pages.url("/p"));
    // The og:title is used even though a <title> element comes first. Its blanks are kept, unlike
    // the <title> fallback, which is trimmed.
    EXPECT_EQ(r.data.title, "  Og title ");  // og:title is taken unchanged
    EXPECT_EQ(r.data.description, "Plain description");
    // The relative image URL is stored as written, not resolved against the page.
    EXPECT_EQ(r.data.image_url, "/i.png");
    // With no og:site_name, the site name falls back to the page's host and port.
    EXPECT_EQ(r.data.site_name, "127.0.0.1:" + std::to_string(pages.port()));
    // fetch_metadata fills no image bytes here.
    EXPECT_TRUE(r.data.image_data.empty());
    EXPECT_EQ(oembed_requests(), 0u);
}

TEST_F(FetchTest, TitleElementFallbackAndBlankTitle) {
    pages.reply("/t", body("<head><title>\n  Trimmed title\t\r\n</title>"
                           "<meta property=\"og:site_name\" content=\"Site\"></head>"));
    pages.reply("/blank", body("<head><title> \n </title></head>"));
    pages.reply("/gone", [] { Reply r; r.status = 404; r.body = "<title>Not found</title>"; return r; }());
    const FetchResult t = fetch(pages.url("/t"));
    EXPECT_TRUE(t.ok);
    // The <title> element is used when og:title is missing, with its blanks and line breaks
    // trimmed.
    EXPECT_EQ(t.data.title, "Trimmed title");
    EXPECT_EQ(t.data.site_name, "Site");
    // A title that is only blanks trims to empty, so the fetch is not ok.
    EXPECT_FALSE(fetch(pages.url("/blank")).ok);
    const FetchResult gone = fetch(pages.url("/gone"));
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.data.url, "");  // a failed page leaves every field empty
}

TEST_F(FetchTest, OembedAnswerIsUsedWithTheEncodedPageUrl) {
    // The path holds "v.test/watch", which matches site A's pattern. A pattern is matched anywhere
    // in the URL, as the b.test row of OembedRequestUrl shows.
    const std::string page = pages.url("/v.test/watch?v=1&t=2");
    const std::string encoded =
        "http%3A%2F%2F127.0.0.1%3A" + std::to_string(pages.port()) + "%2Fv.test%2Fwatch%3Fv%3D1%26t%3D2";
    oembed.reply(oembed_target(encoded),
                 body(R"({"title":"A \"video\"","author_name":"Au","thumbnail_url":"http:\/\/x\/t.jpg",)"
                      R"("provider_name":"Prov","width":480})"));
    const FetchResult r = fetch(page);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data.url, page);
    EXPECT_EQ(r.data.title, "A \"video\"");
    EXPECT_EQ(r.data.description, "Au");
    EXPECT_EQ(r.data.image_url, "http://x/t.jpg");
    EXPECT_EQ(r.data.site_name, "Prov");
    ASSERT_EQ(oembed_requests(), 1u);
    EXPECT_EQ(oembed.requests()[0].header("Accept"), "application/json");
    // A usable oEmbed answer means the page itself is never fetched.
    EXPECT_EQ(page_requests(), 0u);
}

// The page is read when the oEmbed answer is unusable; a watch pattern only
// in the query still asks the endpoint first.
TEST_F(FetchTest, UnusableOembedAnswerFallsBackToThePage) {
    // Each answer is refused: one lacks a title, two have bytes before '{' (a UTF-8 BOM or a
    // blank), and one has a 500 status.
    const std::tuple<const char*, Reply> answers[] = {
        {"no title", body(R"({"author_name":"Au","provider_name":"Prov"})")},
        {"BOM before {", body("\xEF\xBB\xBF{\"title\":\"T\"}")},
        {"blank before {", body(" {\"title\":\"T\"}")},
        {"error status", [] { Reply r; r.status = 500; r.body = "{\"title\":\"T\"}"; return r; }()},
    };
    int n = 0;
    for (const auto& [name, answer] : answers) {
        // Each case gets its own path, so its oEmbed target is distinct and an earlier reply
        // cannot answer it. The query still carries the watch pattern.
        const std::string target = "/p" + std::to_string(n++) + "?u=v.test/watch";
        pages.reply(target, body("<head><meta property=\"og:title\" content=\"Page\"></head>"));
        // n was already increased when target was built, so n - 1 names the same path.
        oembed.reply(oembed_target(
                         "http%3A%2F%2F127.0.0.1%3A" + std::to_string(pages.port()) + "%2Fp" +
                         std::to_string(n - 1) + "%3Fu%3Dv.test%2Fwatch"),
                     answer);
        // The count is taken before each fetch, so every case must add exactly one oEmbed request.
        const size_t asked = oembed_requests();
        const FetchResult r = fetch(pages.url(target));
        EXPECT_EQ(oembed_requests(), asked + 1) << name;
        EXPECT_TRUE(r.ok) << name;
        EXPECT_EQ(r.data.title, "Page") << name;
        // The fallback keeps nothing from the answer: the description stays empty even where
        // author_name was present.
        EXPECT_EQ(r.data.description, "") << name;  // nothing of the answer is kept
        EXPECT_EQ(r.data.site_name, "127.0.0.1:" + std::to_string(pages.port())) << name;
    }
}

TEST_F(FetchTest, ImagesAreCheckedAndCapped) {
    const std::string png_head("\x89PNG\r\n\x1A\n", 8);
    // The body is a PNG signature plus 600 KiB of filler, more than the 524288-byte cap.
    pages.reply("/big.png", body(png_head + std::string(600 * 1024, 'x')));
    pages.reply("/error.png", body("<html><body>Image not found</body></html>"));
    const std::vector<uint8_t> big = fetch_image(pages.url("/big.png"), stop);
    // The image is cut to the cap of 524288 bytes (512 KiB), not refused.
    EXPECT_EQ(big.size(), 524288u);
    // An HTML body lacks an image signature and yields nothing.
    EXPECT_TRUE(fetch_image(pages.url("/error.png"), stop).empty());
    EXPECT_TRUE(fetch_image("", stop).empty());
    EXPECT_TRUE(fetch_image("/relative.png", stop).empty());
    // The empty and relative URLs were refused without a request, so only the two image paths
    // reached the server.
    EXPECT_EQ(pages.requests().size(), 2u);
    EXPECT_EQ(pages.requests()[0].header("Accept"), "image/*");
}

}  // namespace
}  // namespace orvane::server::link_preview
