// The incoming-webhook listener's HTTP/1.1 grammar: the request head, the
// posting path, the JSON body and the answer's bytes. Pure functions over
// bytes, no sockets and no state, so any thread may call them at once. The
// accept rules are fixed and small, so the parsers are written by hand rather
// than on a general HTTP or JSON library: what passes here is exactly what
// the listener serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::server::webhook_http {

// Largest parts of one request the listener reads.
inline constexpr std::size_t MAX_HEAD_BYTES = 8192;    // while the empty line is missing
inline constexpr uint32_t MAX_BODY_BYTES = 16384;
inline constexpr std::size_t MAX_TOKEN_BYTES = 128;
// A skipped JSON value may nest this deep (depth 0 is the member's value).
inline constexpr int MAX_SKIP_DEPTH = 16;

// The parsed request head.
struct Request {
    std::string method;        // bytes before the request line's first space
    std::string path;          // bytes between its first and second space
    std::string content_type;  // lower-cased; recorded only
    uint32_t content_length = 0;
    bool has_content_length = false;
    std::size_t head_length = 0;  // through the terminating empty line
};

// One post handed to the main thread.
struct Delivery {
    uint32_t webhook_id = 0;  // 1 to 999999999
    std::string token;        // 1 to 128 ASCII letters and digits
    std::string content;      // decoded; UTF-8 bytes as the JSON gave them
    std::string username;     // decoded; empty when absent
};

// The answer to one post: an HTTP status and an error text (empty on success).
struct Result {
    int status = 0;
    std::string message;

    bool operator==(const Result&) const = default;
};

// The buffer holds "\r\n\r\n" and everything before it is a request line and
// header lines this listener accepts (see webhook_http.cpp).
bool parse_head(std::string_view buffer, Request& out);

// "/webhooks/<id>/<token>" with an optional trailing '/' and query.
bool parse_webhook_path(std::string_view path, uint32_t& webhook_id, std::string& token);

// A JSON object with a "content" string; "username" is read when it is a
// string, every other member is passed over. Bytes after the object are not
// examined.
bool parse_json_body(std::string_view body, std::string& content, std::string& username);

// One JSON string starting at `pos` (a double quote); `pos` moves past its
// closing quote. \u escapes become UTF-8, surrogate pairs one code point.
bool parse_json_string(std::string_view text, std::size_t& pos, std::string& out);

// Passes over one JSON value at `pos` without examining scalars; containers
// may nest to MAX_SKIP_DEPTH below `depth` 0.
bool skip_value(std::string_view text, std::size_t& pos, int depth);

// What the read loop does with the bytes read so far.
struct HeadVerdict {
    enum class Kind : uint8_t { NeedMore, Refuse, Accept };
    Kind kind = Kind::NeedMore;
    Result refusal;   // when Refuse
    Request request;  // when Accept
};
// Checks the buffer in the listener's order: no empty line yet and more than
// MAX_HEAD_BYTES buffered; a head that does not parse; a method other than
// POST; no Content-Length; a body above MAX_BODY_BYTES.
HeadVerdict check_head(std::string_view buffer);

// What follows an accepted, complete request: its path and body give the
// delivery, or the refusal to send.
bool read_delivery(const Request& request, std::string_view buffer, Delivery& out, Result& refusal);

// The reason phrase of a status ("Internal Server Error" for any not listed).
const char* reason_phrase(int status);

// The whole answer: status line, three headers and the JSON error body (none
// when the message is empty).
std::string response_bytes(int status, std::string_view message);

}  // namespace orvane::server::webhook_http
