// libFuzzer target for the incoming-webhook listener's parsers: the input is
// what one connection sent. Whatever the bytes: the head check refuses only
// with its fixed statuses, an accepted head lies inside the buffer with a body
// within its limit, an accepted path gives an id of 1..999999999 and a token
// of 1..128 letters and digits, decoded strings never grow past the bytes they
// came from plus one per \u escape's worth, and the answer's Content-Length
// is its body's size. The same bytes are also given to the body parser alone.
// Seeds: a valid post, a skipped nested member, escapes and refused heads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/seeds.h"
#include "server/integrations/webhook_http.h"

namespace {

using namespace orvane::server::webhook_http;

using orvane::fuzz::require;

bool token_ok(const std::string& t) {
    if (t.empty() || t.size() > MAX_TOKEN_BYTES) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

void check_answer(const Result& r) {
    const std::string bytes = response_bytes(r.status, r.message);
    const std::size_t end = bytes.find("\r\n\r\n");
    require(end != std::string::npos);
    const std::string body = bytes.substr(end + 4);
    require(bytes.find("Content-Length: " + std::to_string(body.size()) + "\r\n") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = orvane::fuzz::seed_dir();
    if (dir == nullptr) return 0;
    const std::string body = R"({"content":"hi","username":"bot"})";
    orvane::fuzz::write_seed(dir, "post", "POST /webhooks/12/abc123 HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body);
    orvane::fuzz::write_seed(dir, "skipped",
                             "POST /webhooks/1/t/?q HTTP/1.1\r\nContent-Length: 64\r\nContent-Type: A/B\r\n\r\n"
                             R"({"x":[1,{"a":null,"b":[[]]}],"content":"\u00e9\ud83d\ude00\n"})");
    orvane::fuzz::write_seed(dir, "chunked", "POST /webhooks/1/t HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    orvane::fuzz::write_seed(dir, "lengths", "GET / HTTP/1.0\r\nContent-Length: 5\r\ncontent-length:6\r\n\r\n");
    orvane::fuzz::write_seed(dir, "body_only", R"( {"username":5,"content":"a\"b","content":{}} )");
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const HeadVerdict v = check_head(input);
    if (v.kind == HeadVerdict::Kind::Refuse) {
        const int s = v.refusal.status;
        require(s == 400 || s == 405 || s == 413);
        check_answer(v.refusal);
    }
    if (v.kind == HeadVerdict::Kind::Accept) {
        require(v.request.method == "POST");
        require(v.request.head_length >= 4 && v.request.head_length <= input.size());
        require(input.substr(v.request.head_length - 4, 4) == "\r\n\r\n");
        require(v.request.has_content_length && v.request.content_length <= MAX_BODY_BYTES);
        Delivery d;
        Result refusal;
        if (read_delivery(v.request, input, d, refusal)) {
            require(d.webhook_id >= 1 && d.webhook_id <= 999999999);
            require(token_ok(d.token));
            require(d.content.size() <= v.request.content_length);
        } else {
            require(refusal.status == 404 || refusal.status == 400);
            check_answer(refusal);
        }
    }

    // Decoding never grows: an escape of 2 or 6 bytes gives at most 4.
    std::string content, username;
    if (parse_json_body(input, content, username)) require(content.size() + username.size() <= input.size());
    uint32_t id = 0;
    std::string token;
    if (parse_webhook_path(input, id, token)) require(id >= 1 && id <= 999999999 && token_ok(token));
    return 0;
}
