/*
 * Parses and answers the requests the incoming-webhook listener reads, working only on the bytes
 * handed in. check_head is tried after each read: until the empty line arrives it only guards the
 * size, then parse_head splits the request line and passes each header line to read_header, and
 * the verdict checks the method, Content-Length and body size in turn. Once head and body are
 * buffered, read_delivery takes the id and token from the path with parse_webhook_path and the
 * content and username from the body with parse_json_body. That parser reads strings with
 * parse_json_string and passes over other members with skip_value. response_bytes frames the
 * status and an optional JSON error text.
 */
#include "server/integrations/webhook_http.h"

namespace orvane::server::webhook_http {

namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view EMPTY_LINE = "\r\n\r\n";
constexpr std::string_view PATH_PREFIX = "/webhooks/";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// ASCII only and independent of the locale, so header names compare the same on every system.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Only spaces and tabs are stripped; CR and LF never reach here because lines are split at each
// CRLF.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// 1 to 9 decimal digits, so the value always fits.
bool read_small_decimal(std::string_view s, uint32_t& out) {
    // Nine digits top out at 999999999, below 4294967295, so the value cannot wrap; "1234567890"
    // is refused although it would fit.
    if (s.empty() || s.size() > 9) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    out = v;
    return true;
}

void skip_ws(std::string_view t, std::size_t& pos) {
    while (pos < t.size() && is_ws(t[pos])) ++pos;
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at `pos`; `pos` moves past them.
bool read_hex4(std::string_view t, std::size_t& pos, uint32_t& out) {
    // pos is never past t.size() when this is reached, so the subtraction cannot wrap.
    if (t.size() - pos < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_value(t[pos + static_cast<std::size_t>(i)]);
        if (d < 0) return false;
        // Each digit shifts in four bits: "00e9" gives 0x00E9.
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    pos += 4;
    out = v;
    return true;
}

// The byte count follows the code point's range: 0xE9 is below 0x800, so it becomes 0xC3 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One header line of the head; false when the head must be refused.
bool read_header(std::string_view line, Request& out) {
    // The first colon splits the line, so a value that holds colons stays whole.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    // The name is not trimmed: "Content-Length :" names no header we read.
    const std::string name = lowered(line.substr(0, colon));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    // Headers other than these three are accepted and ignored.
    if (name == "content-length") {
        uint32_t length = 0;
        // A sign, inner spaces or more than nine digits make the whole head refused.
        if (!read_small_decimal(value, length)) return false;
        // Two lengths that disagree leave the body's end ambiguous.
        if (out.has_content_length && out.content_length != length) return false;
        out.content_length = length;
        out.has_content_length = true;
    } else if (name == "content-type") {
        out.content_type = lowered(value);
    } else if (name == "transfer-encoding") {
        return false;  // chunked bodies are not served
    }
    return true;
}

}  // namespace

bool parse_head(std::string_view buffer, Request& out) {
    // Reset first, so a failed parse leaves no field of an earlier request behind.
    out = Request{};
    if (buffer.size() <= 3) return false;
    const std::size_t end = buffer.find(EMPTY_LINE);
    if (end == std::string_view::npos) return false;
    // If the empty line starts at offset 40, head_length is 44, the offset where the body starts.
    out.head_length = end + EMPTY_LINE.size();

    // The request line ends at the first CRLF, which is at most `end`.
    const std::size_t line_end = buffer.find(CRLF);
    const std::string_view line = buffer.substr(0, line_end);
    const std::size_t sp1 = line.find(' ');
    // Needs a method and something after the first space.
    if (sp1 == std::string_view::npos || sp1 + 1 == line.size()) return false;
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return false;
    // A path holding a space fails here: what follows its first inner space does not begin with
    // "HTTP/".
    if (!line.substr(sp2 + 1).starts_with("HTTP/")) return false;
    out.method = std::string(line.substr(0, sp1));
    out.path = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));

    std::size_t at = line_end + CRLF.size();
    // The last header's CRLF is the first half of the empty line. For "POST / HTTP/1.1\r\n\r\n",
    // end and line_end are both 15, at starts at 17 and no header is read.
    while (at < end + CRLF.size()) {
        const std::size_t next = buffer.find(CRLF, at);  // never past `end`
        if (!read_header(buffer.substr(at, next - at), out)) return false;
        at = next + CRLF.size();
    }
    return true;
}

bool parse_webhook_path(std::string_view path, uint32_t& webhook_id, std::string& token) {
    if (!path.starts_with(PATH_PREFIX) || path.size() == PATH_PREFIX.size()) return false;
    std::string_view rest = path.substr(PATH_PREFIX.size());
    // The query is cut before the split, so "/webhooks/7/abc?x=1" gives id 7 and token "abc".
    rest = rest.substr(0, rest.find('?'));
    if (rest.empty()) return false;

    const std::size_t slash = rest.find('/');
    // One to nine id digits; leading zeros pass, so "007" reads as 7.
    if (slash == std::string_view::npos || slash < 1 || slash > 9) return false;
    uint32_t id = 0;
    if (!read_small_decimal(rest.substr(0, slash), id)) return false;

    std::string_view tok = rest.substr(slash + 1);
    if (tok.empty()) return false;
    // Only one trailing slash is dropped: "abc//" leaves "abc/", which fails the letter-and-digit
    // check.
    if (tok.back() == '/') tok.remove_suffix(1);
    if (tok.empty() || tok.size() > MAX_TOKEN_BYTES) return false;
    for (char c : tok)
        if (!is_alnum(c)) return false;
    if (id == 0) return false;
    webhook_id = id;
    token = std::string(tok);
    return true;
}

bool parse_json_string(std::string_view t, std::size_t& pos, std::string& out) {
    if (pos >= t.size() || t[pos] != '"') return false;
    out.clear();
    ++pos;
    while (pos < t.size()) {
        // Plain bytes are copied a run at a time.
        std::size_t run = pos;
        // A run stops at a quote, a backslash or a byte below 0x20. Bytes from 0x80 up are copied
        // without any UTF-8 check.
        while (run < t.size() && t[run] != '"' && t[run] != '\\' && static_cast<unsigned char>(t[run]) >= 0x20)
            ++run;
        out.append(t.data() + pos, run - pos);
        pos = run;
        if (pos >= t.size()) break;
        const char c = t[pos++];
        if (c == '"') return true;
        if (c != '\\') return false;  // a control byte
        if (pos >= t.size()) return false;
        switch (t[pos++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = 0;
                if (!read_hex4(t, pos, cp)) return false;
                // A low half is accepted only right after a high half.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low half alone
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (t.size() - pos < 2 || t[pos] != '\\' || t[pos + 1] != 'u') return false;
                    pos += 2;
                    if (!read_hex4(t, pos, low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return false;
        }
    }
    return false;  // no closing quote
}

bool skip_value(std::string_view t, std::size_t& pos, int depth) {
    // Checked before anything is read: a container opened at depth 16 may still hold values, but
    // one opened inside it fails.
    if (depth > MAX_SKIP_DEPTH) return false;
    skip_ws(t, pos);
    if (pos >= t.size()) return false;
    const char c = t[pos];
    if (c == '"') {
        std::string ignored;
        return parse_json_string(t, pos, ignored);
    }
    if (c == '{' || c == '[') {
        const bool object = c == '{';
        const char close = object ? '}' : ']';
        ++pos;
        skip_ws(t, pos);
        if (pos < t.size() && t[pos] == close) {
            ++pos;
            return true;
        }
        // Keys are read only so they can be passed over.
        std::string key;
        for (;;) {
            if (object) {
                skip_ws(t, pos);
                if (!parse_json_string(t, pos, key)) return false;
                skip_ws(t, pos);
                if (pos >= t.size() || t[pos] != ':') return false;
                ++pos;
            }
            if (!skip_value(t, pos, depth + 1)) return false;
            skip_ws(t, pos);
            if (pos >= t.size()) return false;
            if (t[pos] == ',') {
                ++pos;
                continue;
            }
            if (t[pos] != close) return false;
            ++pos;
            return true;
        }
    }
    // A bare word (number, true, false, null or anything else) is not examined.
    const std::size_t start = pos;
    while (pos < t.size() && !is_ws(t[pos]) && t[pos] != ',' && t[pos] != ']' && t[pos] != '}') ++pos;
    return pos > start;
}

bool parse_json_body(std::string_view b, std::string& content, std::string& username) {
    // An absent username is left empty. content is written only when a string member is read.
    username.clear();
    std::size_t pos = 0;
    skip_ws(b, pos);
    if (pos >= b.size() || b[pos] != '{') return false;
    ++pos;
    skip_ws(b, pos);
    // An empty object fails: a content string is required.
    if (pos >= b.size() || b[pos] == '}') return false;

    bool found = false;
    std::string key;
    std::string value;
    for (;;) {
        skip_ws(b, pos);
        if (!parse_json_string(b, pos, key)) return false;
        skip_ws(b, pos);
        if (pos >= b.size() || b[pos] != ':') return false;
        ++pos;
        skip_ws(b, pos);
        // A content or username that is not a string is skipped like any other member, so
        // {"content":5} ends with found false. When a key repeats, the last string wins.
        const bool wanted = key == "content" || key == "username";
        if (wanted && pos < b.size() && b[pos] == '"') {
            if (!parse_json_string(b, pos, value)) return false;
            if (key == "content") {
                content = std::move(value);
                found = true;
            } else {
                username = std::move(value);
            }
        } else if (!skip_value(b, pos, 0)) {
            return false;
        }
        skip_ws(b, pos);
        if (pos >= b.size()) return false;
        if (b[pos] == ',') {
            ++pos;
            continue;
        }
        return b[pos] == '}' && found;
    }
}

HeadVerdict check_head(std::string_view buffer) {
    HeadVerdict v;
    // Sets the verdict to Refuse and returns a copy of it.
    auto refuse = [&v](int status, const char* message) {
        v.kind = HeadVerdict::Kind::Refuse;
        v.refusal = {status, message};
        return v;
    };
    // Fewer than four bytes cannot hold the empty line.
    if (buffer.size() < 4 || buffer.find(EMPTY_LINE) == std::string_view::npos) {
        // Checked only while the empty line is missing: a head that completes
        // in the read crossing the limit is still parsed.
        if (buffer.size() > MAX_HEAD_BYTES) return refuse(413, "headers too large");
        return v;
    }
    if (!parse_head(buffer, v.request)) return refuse(400, "malformed request");
    // The checks run in a fixed order; a GET without Content-Length gets 405, not 400.
    if (v.request.method != "POST") return refuse(405, "use POST");
    if (!v.request.has_content_length) return refuse(400, "Content-Length required");
    if (v.request.content_length > MAX_BODY_BYTES) return refuse(413, "body too large");
    v.kind = HeadVerdict::Kind::Accept;
    return v;
}

bool read_delivery(const Request& request, std::string_view buffer, Delivery& out, Result& refusal) {
    if (!parse_webhook_path(request.path, out.webhook_id, out.token)) {
        refusal = {404, "unknown webhook"};
        return false;
    }
    // The caller has buffered head_length + content_length bytes; any bytes past that are left out
    // of the body.
    const std::string_view body = buffer.substr(request.head_length, request.content_length);
    if (!parse_json_body(body, out.content, out.username)) {
        refusal = {400, "expected a JSON object with a \"content\" string"};
        return false;
    }
    return true;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 503: return "Service Unavailable";
        default: return "Internal Server Error";
    }
}

std::string response_bytes(int status, std::string_view message) {
    std::string body;
    if (!message.empty()) {
        // Only quotes and backslashes are escaped: the text expected a JSON object with a
        // "content" string gets a backslash before each of its two quotes.
        body = "{\"error\":\"";
        for (char c : message) {
            if (c == '"' || c == '\\') body += '\\';
            body += c;
        }
        body += "\"}";
    }
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    out += "Content-Type: application/json\r\n";
    // The length counts the body only; an empty message gives 0 and nothing after the head.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

}  // namespace orvane::server::webhook_http
