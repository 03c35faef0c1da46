// URL screening: splitting and ports, the length rule, the public-address
// table, image signatures, the case-insensitive search, and which proxy the
// environment names. Literals only: no name is sent to a resolver.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "server/media/env_proxy.h"
#include "server/media/url_screen.h"

namespace orvane::server::link_preview {
namespace {

// The scheme is lowercased while the host keeps its case. The path begins at the first '/', '?' or
// '#', so a query or fragment right after the host becomes the whole path. Brackets are stripped
// from an IPv6 host. Bytes above 0x7F are kept in the path, but a space, tab or DEL refuses the
// URL. Only http and https are accepted, and user info, an empty host or a missing "//" also
// refuse it.
TEST(UrlScreen, ParseSplitsAndRefuses) {
    struct Case {
        std::string url;
        bool ok;
        std::string scheme, authority, host, path;
    };
    const Case cases[] = {
        {"HTTP://Host/a", true, "http", "Host", "Host", "/a"},
        {"https://h:8080/p?q#f", true, "https", "h:8080", "h", "/p?q#f"},
        {"http://host?x=1", true, "http", "host", "host", "?x=1"},
        {"http://host#f", true, "http", "host", "host", "#f"},
        {"http://host", true, "http", "host", "host", ""},
        {"http://[::1]/", true, "http", "[::1]", "::1", "/"},
        {"http://h/\x80\xFF", true, "http", "h", "h", "/\x80\xFF"},
        {"a:b:c://h/", false, "", "", "", ""},
        {"ftp://host/", false, "", "", "", ""},
        {"javascript:alert('http://x')", false, "", "", "", ""},
        {"http://user@host/", false, "", "", "", ""},
        {"http://a@b", false, "", "", "", ""},
        {"http://[::1/", false, "", "", "", ""},
        {"http://[]/", false, "", "", "", ""},
        {"http:///p", false, "", "", "", ""},
        {"http://h/a b", false, "", "", "", ""},
        {"http://h/a\tb", false, "", "", "", ""},
        {"http://h/?\x7F", false, "", "", "", ""},
        {"h:", false, "", "", "", ""},
        {"http:h", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        // Fields are compared only for accepted URLs; a refused parse leaves nothing to check.
        EXPECT_EQ(parse_url(c.url, parts), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.authority, c.authority) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

// url_port gives -1 for non-digits, for a value over 65535 and for one that would overflow. It
// gives 0 when no port follows: no colon, an empty port, text after ']' that does not start with
// ':', or an unclosed bracket.
TEST(UrlScreen, PortFromAuthority) {
    const std::pair<std::string, int> cases[] = {
        {"host:8080", 8080}, {"host:65535", 65535}, {"host:65536", -1}, {"host:8a", -1}, {"host:", 0},
        {"host", 0},         {"host:0", 0},         {"[::1]:443", 443}, {"[::1]x", 0},   {"[::1", 0},
        {"h:99999999999", -1}, {"", 0},
    };
    for (const auto& [authority, port] : cases) {
        UrlParts parts;
        parts.authority = authority;
        EXPECT_EQ(url_port(parts), port) << authority;
    }
}

TEST(UrlScreen, HttpUrlLengthAndPort) {
    EXPECT_FALSE(is_http_url("http://"));   // 7 bytes
    EXPECT_TRUE(is_http_url("http://a"));   // 8 bytes
    const std::string at_limit = "http://h/" + std::string(2048 - 9, 'x');
    EXPECT_TRUE(is_http_url(at_limit));
    EXPECT_FALSE(is_http_url(at_limit + "x"));
    // parse_url accepts port 99999; the range is enforced by is_http_url, not by the parser.
    EXPECT_FALSE(is_http_url("http://h:99999/"));
    UrlParts parts;
    EXPECT_TRUE(parse_url("http://h:99999/", parts));
}

// Loopback, private and link-local literals are refused. So are private addresses carried inside
// IPv6 forms (IPv4-mapped, NAT64, 6to4), and Teredo. A public literal passes only with an http or
// https scheme.
TEST(UrlScreen, FetchableLiterals) {
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1/", false},        {"http://10.1.2.3/", false},
        {"http://[::1]/", false},            {"http://[::ffff:192.168.1.1]/", false},
        {"http://[64:ff9b::a00:1]/", false}, {"http://[fe80::1]/", false},
        {"http://[2002:a00:1::1]/", false},  {"http://[2001:0:4136:e378::1]/", false},
        {"http://11.22.33.44/", true},       {"https://[2400:1::1]:8443/x", true},
        {"ftp://11.22.33.44/", false},       {"http://", false},
    };
    for (const auto& [url, fetchable] : cases) EXPECT_EQ(is_fetchable_url(url), fetchable) << url;
}

// The hook is process-wide state, so it is switched off again before the test ends. While it is on
// it admits only the IPv4 127/8 block, not ::1 or a mapped 127 address.
TEST(UrlScreen, LoopbackHookAdmitsOnly127) {
    set_screen_admits_loopback_for_tests(true);
    EXPECT_TRUE(is_fetchable_url("http://127.0.0.1:9/"));
    EXPECT_TRUE(is_fetchable_url("http://127.3.2.1/"));
    EXPECT_FALSE(is_fetchable_url("http://[::1]/"));
    EXPECT_FALSE(is_fetchable_url("http://10.0.0.1/"));
    EXPECT_FALSE(is_fetchable_url("http://[::ffff:127.0.0.1]/"));
    set_screen_admits_loopback_for_tests(false);
    EXPECT_FALSE(is_fetchable_url("http://127.0.0.1:9/"));
}

// A colon in the text selects IPv6. The storage is zeroed, so the port and the remaining fields
// stay zero. A literal that fails to parse is reported, but the zeroed address is still screened.
bool public_text(const std::string& text) {
    sockaddr_storage storage{};
    if (text.find(':') != std::string::npos) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr), 1) << text;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &in->sin_addr), 1) << text;
    }
    return is_public_address(reinterpret_cast<sockaddr*>(&storage));
}

TEST(UrlScreen, PublicAddressTable) {
    const std::pair<std::string, bool> cases[] = {
        {"100.63.255.255", true},  {"100.64.0.0", false},     {"172.15.255.255", true}, {"172.31.255.255", false},
        {"192.0.1.1", true},       {"192.0.0.1", false},      {"192.0.2.1", false},     {"198.17.255.255", true},
        {"198.19.255.255", false}, {"223.255.255.255", true}, {"224.0.0.1", false},     {"255.255.255.255", false},
        {"0.1.2.3", false},        {"169.254.1.1", false},    {"198.51.100.7", false},  {"203.0.113.9", false},
        {"8.8.8.8", true},         {"::", false},             {"::1", false},           {"::10.0.0.1", false},
        {"::ffff:8.8.8.8", true},  {"::ffff:10.0.0.1", false}, {"64:ff9b::808:808", true},
        {"64:ff9b::a00:1", false}, {"fc00::1", false},        {"fdff::1", false},       {"fe00::1", true},
        {"fe80::1", false},        {"fec0::1", false},        {"ff02::1", false},       {"2001:db9::1", true},
        {"2001:db8::1", false},
        // 6to4 takes the rule of its IPv4 address; Teredo is never public.
        {"2002:b16:212c::1", true}, {"2002:a00:1::1", false}, {"2002:7f00:1::", false},
        {"2001::1", false},        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", false}, {"2001:1::1", true},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(public_text(text), expected) << text;
    // A null pointer and a non-IP family are both refused.
    EXPECT_FALSE(is_public_address(nullptr));
    sockaddr unix_family{};
    unix_family.sa_family = AF_UNIX;
    EXPECT_FALSE(is_public_address(&unix_family));
}

// A signature counts only when complete: the 7-byte PNG prefix and the 2-byte JPEG prefix are
// refused. A RIFF header is an image only with WEBP at offset 8.
TEST(UrlScreen, ImageSignatures) {
    const std::pair<std::string, bool> cases[] = {
        {std::string("\x89PNG\r\n\x1A\n", 8), true},
        {std::string("\x89PNG\r\n\x1A", 7), false},
        {"\xFF\xD8\xFF", true},
        {"\xFF\xD8", false},
        {"GIF89a", true},
        {"GIF87a", true},
        {"RIFF1234WAVE", false},
        {"RIFF", false},
        {"ab", false},
        {"", false},
    };
    // The size is streamed instead of the bytes, since the bytes are binary.
    for (const auto& [bytes, image] : cases) EXPECT_EQ(looks_like_image(bytes), image) << bytes.size();
    // The explicit length keeps the embedded zero bytes, which a plain literal conversion would
    // stop at.
    EXPECT_TRUE(looks_like_image(std::string("RIFF\0\0\0\0WEBP", 12)));
}

// find_ci returns the first match at or after the start offset. An empty needle, or one longer
// than the text, gives npos. Only A to Z fold, so 0xC4 does not match 0xE4.
TEST(UrlScreen, FindCaseInsensitive) {
    EXPECT_EQ(find_ci("<HEAD></Head>", "</head>", 0), 6u);
    EXPECT_EQ(find_ci("<HEAD></Head>", "</head>", 6), 6u);
    EXPECT_EQ(find_ci("<HEAD></Head>", "</head>", 7), std::string::npos);
    EXPECT_EQ(find_ci("abc", "", 0), std::string::npos);
    EXPECT_EQ(find_ci("ab", "abc", 0), std::string::npos);
    EXPECT_EQ(find_ci("xxABCabc", "abc", 3), 5u);
    EXPECT_EQ(find_ci("\xC4\xE4", "\xE4", 0), 1u);  // only A-Z fold
}

// "*" matches every host. Other entries are separated by commas or spaces, and each matches the
// host itself or a dot-bounded suffix, ignoring case. That is why "badexample.com" fails, and an
// empty list matches nothing.
TEST(EnvProxy, NoProxyList) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"*", "any.host", true},
        {"example.com", "example.com", true},
        {"example.com", "www.Example.COM", true},
        {".example.com", "www.example.com", true},
        {"example.com", "badexample.com", false},
        {"a.b, example.com", "x.example.com", true},
        {"a.b c.d", "c.d", true},
        {"", "example.com", false},
        {"longer.example.com", "example.com", false},
        {"exa", "exb", false},
    };
    for (const auto& [list, host, match] : cases) EXPECT_EQ(no_proxy_matches(list, host), match) << list << " " << host;
}

TEST(EnvProxy, ChosenByScheme) {
    // The variables are cleared first, so the outer environment cannot change the results.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(v);
    // An empty result means no proxy.
    EXPECT_EQ(env_proxy_for("http", "h"), "");
    ::setenv("https_proxy", "http://p1:3128", 1);
    ::setenv("all_proxy", "http://p2:3128", 1);
    EXPECT_EQ(env_proxy_for("https", "h"), "http://p1:3128");
    // With no http_proxy set, http falls back to all_proxy, while https prefers https_proxy.
    EXPECT_EQ(env_proxy_for("http", "h"), "http://p2:3128");
    ::setenv("no_proxy", "h", 1);
    // A host listed in no_proxy gets no proxy even with proxies set; other hosts still get one.
    EXPECT_EQ(env_proxy_for("https", "h"), "");
    EXPECT_EQ(env_proxy_for("https", "other"), "http://p1:3128");
    // The variables are removed again so later tests start without proxies.
    for (const char* v : {"https_proxy", "all_proxy", "no_proxy"}) ::unsetenv(v);
}

}  // namespace
}  // namespace orvane::server::link_preview
