// The listener's grammar on its own: head checks in their order, the posting
// path, the JSON body with its escapes and nesting bound, and the answer's
// bytes.
#include <gtest/gtest.h>

#include <string>

#include "server/integrations/webhook_http.h"

namespace orvane::server::test {
namespace {

using namespace webhook_http;

// A minimal POST with a Content-Length that matches the body; `extra` header lines go in before
// the length.
std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The verdict as "accept", "more" or "<status> <message>".
std::string verdict(const std::string& buffer) {
    // Only the verdict's kind and, for a refusal, its status and message are compared; the
    // accepted request is checked separately below.
    const HeadVerdict v = check_head(buffer);
    if (v.kind == HeadVerdict::Kind::Accept) return "accept";
    if (v.kind == HeadVerdict::Kind::NeedMore) return "more";
    return std::to_string(v.refusal.status) + " " + v.refusal.message;
}

// The cases also fix the order between checks: a malformed length is refused with 400 even on a
// GET, so header syntax comes before the method check, while a GET with no length gets 405, so the
// method comes before the required length. An empty path is still accepted here, as paths are
// judged later by parse_webhook_path.
TEST(WebhookHttp, HeadChecksInOrder) {
    const std::string r413 = "413 body too large";
    const std::string r400 = "400 malformed request";
    const struct {
        const char* name;
        std::string head;
        std::string want;
    } cases[] = {
        {"a plain post", "POST /p HTTP/1.1\r\nContent-Length: 16\r\n\r\n", "accept"},
        {"no empty line yet", "POST /p HTTP/1.1\r\nContent-Length: 16\r\n", "more"},
        {"lower-case post", "post /p HTTP/1.1\r\nContent-Length: 1\r\n\r\n", "405 use POST"},
        {"GET", "GET /p HTTP/1.1\r\nContent-Length: 1\r\n\r\n", "405 use POST"},
        {"empty method", " /p HTTP/1.1\r\nContent-Length: 1\r\n\r\n", "405 use POST"},
        {"empty path", "POST  HTTP/1.1\r\nContent-Length: 1\r\n\r\n", "accept"},
        {"no version", "POST /p FTP/1\r\nContent-Length: 1\r\n\r\n", r400},
        {"one space only", "POST /p\r\nContent-Length: 1\r\n\r\n", r400},
        {"space last", "POST \r\n\r\n", r400},
        {"no headers", "POST /p HTTP/1.1\r\n\r\n", "400 Content-Length required"},
        {"header without colon", "POST /p HTTP/1.1\r\nContent-Length: 1\r\nHost\r\n\r\n", r400},
        {"chunked", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n", r400},
        {"any transfer coding", "POST /p HTTP/1.1\r\ntransfer-encoding:\r\nContent-Length: 1\r\n\r\n", r400},
        {"negative length", "POST /p HTTP/1.1\r\nContent-Length: -1\r\n\r\n", r400},
        {"space inside length", "POST /p HTTP/1.1\r\nContent-Length: 1 0\r\n\r\n", r400},
        {"empty length", "POST /p HTTP/1.1\r\nContent-Length:\r\n\r\n", r400},
        {"ten digits", "POST /p HTTP/1.1\r\nContent-Length: 0000000001\r\n\r\n", r400},
        {"nine digits", "POST /p HTTP/1.1\r\nContent-Length: 000000001\r\n\r\n", "accept"},
        {"lengths 5 and 6", "POST /p HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n", r400},
        {"lengths 5 and 5", "POST /p HTTP/1.1\r\nContent-Length: 5\r\nCONTENT-LENGTH:\t5 \r\n\r\n", "accept"},
        {"space before colon", "POST /p HTTP/1.1\r\nContent-Length : 5\r\n\r\n", "400 Content-Length required"},
        {"16384", "POST /p HTTP/1.1\r\nContent-Length: 16384\r\n\r\n", "accept"},
        {"16385", "POST /p HTTP/1.1\r\nContent-Length: 16385\r\n\r\n", r413},
        {"malformed before method", "GET /p HTTP/1.1\r\nContent-Length: x\r\n\r\n", r400},
        {"method before length", "GET /p HTTP/1.1\r\n\r\n", "405 use POST"},
    };
    // Any transfer coding is refused, even an empty one, so bodies are only ever delimited by
    // Content-Length, at most 16384 bytes.
    for (const auto& c : cases) EXPECT_EQ(verdict(c.head), c.want) << c.name;

    Request r;
    // The head is parsed without its body: four bytes follow although the length says 7.
    ASSERT_TRUE(parse_head("POST /a?b HTTP/1.1\r\nContent-Type: Application/JSON\r\nContent-Length: 7\r\n\r\nbody", r));
    EXPECT_EQ(r.path, "/a?b");
    // The content type is kept lower-cased.
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(r.content_length, 7u);
    // 73 is the head through its empty line: 20 bytes of request line, 32 of Content-Type, 19 of
    // Content-Length and 2 for the empty line.
    EXPECT_EQ(r.head_length, 73u);
}

TEST(WebhookHttp, HeadLimitCountsOnlyWhileTheEmptyLineIsMissing) {
    // Without an empty line, 8192 bytes may still grow into a head, but the 8193rd is refused.
    EXPECT_EQ(verdict(std::string(8192, 'a')), "more");
    EXPECT_EQ(verdict(std::string(8193, 'a')), "413 headers too large");
    // A head that ends in the read crossing the limit is parsed as usual.
    std::string head = "POST /p HTTP/1.1\r\nContent-Length: 1\r\nX: " + std::string(8190, 'x') + "\r\n\r\n";
    EXPECT_EQ(verdict(head), "accept");
}

// An id has 1 to 9 digits, not 0, leading zeros allowed; a token is letters and digits, case kept.
// One trailing slash or a query after the token is allowed, a second slash or an empty token is
// not, and the "/webhooks/" prefix must match exactly in case.
TEST(WebhookHttp, WebhookPaths) {
    const struct {
        const char* path;
        uint32_t id;  // 0: refused
        const char* token;
    } cases[] = {
        {"/webhooks/12/abc123", 12, "abc123"},
        {"/webhooks/12/abc123/", 12, "abc123"},
        {"/webhooks/12/abc123?x=1", 12, "abc123"},
        {"/webhooks/000000012/AbC", 12, "AbC"},
        {"/webhooks/999999999/t", 999999999, "t"},
        {"/webhooks/12/abc123//", 0, ""},
        {"/webhooks/0/abc", 0, ""},
        {"/webhooks/1234567890/abc", 0, ""},
        {"/webhooks/12/", 0, ""},
        {"/webhooks/12", 0, ""},
        {"/webhooks/12/ab-c", 0, ""},
        {"/webhooks/12/?x", 0, ""},
        {"/webhooks/", 0, ""},
        {"/webhooks//abc", 0, ""},
        {"/webhooks/1a/abc", 0, ""},
        {"/Webhooks/12/abc", 0, ""},
    };
    for (const auto& c : cases) {
        uint32_t id = 0;
        std::string token;
        const bool ok = parse_webhook_path(c.path, id, token);
        EXPECT_EQ(ok, c.id != 0) << c.path;
        if (ok) {
            EXPECT_EQ(id, c.id) << c.path;
            EXPECT_EQ(token, c.token) << c.path;
        }
    }
    uint32_t id = 0;
    std::string token;
    // A token may be at most 128 characters long.
    EXPECT_TRUE(parse_webhook_path("/webhooks/5/" + std::string(128, 'a'), id, token));
    EXPECT_FALSE(parse_webhook_path("/webhooks/5/" + std::string(129, 'a'), id, token));
}

TEST(WebhookHttp, JsonBodies) {
    const std::string refused = "refused";
    const struct {
        const char* name;
        std::string body;
        std::string want;  // content + "|" + username, or "refused"
    } cases[] = {
        {"plain", R"({"content":"hi"})", "hi|"},
        {"spaced", " \t\r\n{ \"content\" : \"hi\" , \"username\" : \"bot\" } trailing", "hi|bot"},
        {"skipped members", R"({"content":"x","extra":[1,{"a":null}],"username":"bot"})", "x|bot"},
        {"escapes", R"({"content":"\"\\\/\b\f\n\r\t"})", "\"\\/\b\f\n\r\t|"},
        {"e acute", R"({"content":"\u00e9"})", "\xC3\xA9|"},
        {"upper hex", R"({"content":"\u00E9\u20AC"})", "\xC3\xA9\xE2\x82\xAC|"},
        {"surrogate pair", R"({"content":"\ud83d\ude00"})", "\xF0\x9F\x98\x80|"},
        {"zero", R"({"content":"a\u0000b"})", std::string("a\0b|", 4)},
        {"raw utf-8 kept", "{\"content\":\"\xFF\xC3\xA9\"}", "\xFF\xC3\xA9|"},
        {"repeat overwrites", R"({"content":"a","content":"b"})", "b|"},
        {"later non-string keeps", R"({"content":"a","content":5})", "a|"},
        {"username not a string", R"({"username":["x"],"content":"a"})", "a|"},
        {"empty", "", refused},
        {"empty object", "{}", refused},
        {"array", "[]", refused},
        {"content a number", R"({"content":5})", refused},
        {"username only", R"({"username":"x"})", refused},
        {"no closing brace", R"({"content":"a")", refused},
        {"ends after comma", R"({"content":"a",)", refused},
        {"trailing comma", R"({"content":"a",})", refused},
        {"lone high surrogate", R"({"content":"\ud800"})", refused},
        {"high then letter", R"({"content":"\ud800x"})", refused},
        {"lone low surrogate", R"({"content":"\udc00"})", refused},
        {"high then high", R"({"content":"\ud800\ud800"})", refused},
        {"short hex", R"({"content":"\u00e"})", refused},
        {"unknown escape", R"({"content":"\x"})", refused},
        {"backslash at end", "{\"content\":\"\\", refused},
        {"raw tab", "{\"content\":\"a\tb\"}", refused},
        {"unquoted key", R"({content:"a"})", refused},
        {"missing colon", R"({"content" "a"})", refused},
        {"bad separator", R"({"content":"a";"x":1})", refused},
        {"empty bare value", R"({"x":,"content":"a"})", refused},
        {"open skipped array", R"({"x":[1,"content":"a"})", refused},
    };
    for (const auto& c : cases) {
        std::string content, username;
        const bool ok = parse_json_body(c.body, content, username);
        // An accepted body is compared as content|username, so a refusal cannot be mistaken for
        // empty strings.
        EXPECT_EQ(ok ? content + "|" + username : refused, c.want) << c.name;
    }
}

TEST(WebhookHttp, SkippedValuesNestSixteenDeep) {
    // The skipped value sits under "x", after "content" has already been read, so only the nesting
    // bound can refuse these bodies.
    auto nested = [](int arrays, const std::string& inner) {
        return R"({"content":"a","x":)" + std::string(static_cast<size_t>(arrays), '[') + inner +
               std::string(static_cast<size_t>(arrays), ']') + "}";
    };
    std::string content, username;
    // 17 empty arrays pass and 18 fail; with a number inside, 16 pass and 17 fail, so the
    // innermost number counts as one more level, like an array.
    EXPECT_TRUE(parse_json_body(nested(17, ""), content, username));
    EXPECT_FALSE(parse_json_body(nested(18, ""), content, username));
    EXPECT_TRUE(parse_json_body(nested(16, "1"), content, username));
    EXPECT_FALSE(parse_json_body(nested(17, "1"), content, username));
    // Deep input costs no deep recursion: it fails at the bound.
    EXPECT_FALSE(parse_json_body(nested(100000, ""), content, username));
}

TEST(WebhookHttp, DeliveryFromAcceptedRequest) {
    const std::string buffer = post("/webhooks/12/abc123", R"({"content":"hi"})") + "extra bytes";
    const HeadVerdict v = check_head(buffer);
    ASSERT_EQ(v.kind, HeadVerdict::Kind::Accept);
    Delivery d;
    Result refusal;
    // The body is taken from the buffer after the head, for Content-Length bytes, so the trailing
    // "extra bytes" are ignored.
    ASSERT_TRUE(read_delivery(v.request, buffer, d, refusal));
    EXPECT_EQ(d.webhook_id, 12u);
    EXPECT_EQ(d.token, "abc123");
    EXPECT_EQ(d.content, "hi");
    EXPECT_EQ(d.username, "");

    const std::string bad_path = post("/webhooks/0/abc", R"({"content":"hi"})");
    // A path that fails to parse is answered as an unknown webhook, the same as an id with no row.
    ASSERT_FALSE(read_delivery(check_head(bad_path).request, bad_path, d, refusal));
    EXPECT_EQ(refusal, (Result{404, "unknown webhook"}));
    const std::string bad_body = post("/webhooks/1/abc", "{}");
    ASSERT_FALSE(read_delivery(check_head(bad_body).request, bad_body, d, refusal));
    EXPECT_EQ(refusal, (Result{400, "expected a JSON object with a \"content\" string"}));
}

TEST(WebhookHttp, AnswerBytes) {
    // A 204 has no body but still says Content-Length 0 and Connection: close.
    EXPECT_EQ(response_bytes(204, ""),
              "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n");
    // The message is escaped into {"error":"..."}, and its Content-Length of 23 counts the escaped
    // bytes, not the 9 of the message.
    EXPECT_EQ(response_bytes(400, "a \"b\" \\c"),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 23\r\n"
              "Connection: close\r\n\r\n{\"error\":\"a \\\"b\\\" \\\\c\"}");
    const struct {
        int status;
        const char* phrase;
    } phrases[] = {{200, "OK"},           {401, "Unauthorized"},      {404, "Not Found"},
                   {405, "Method Not Allowed"}, {413, "Payload Too Large"}, {429, "Too Many Requests"},
                   {503, "Service Unavailable"}, {500, "Internal Server Error"}, {302, "Internal Server Error"}};
    // Any status without its own phrase, 302 here, is sent with "Internal Server Error" after its
    // own number.
    for (const auto& p : phrases)
        EXPECT_TRUE(response_bytes(p.status, "x").starts_with("HTTP/1.1 " + std::to_string(p.status) + " " +
                                                               p.phrase + "\r\n"))
            << p.status;
}

}  // namespace
}  // namespace orvane::server::test
