// The bytes a receiver of an outgoing webhook sees and verifies: the JSON
// document, its string escaping, the signature and the header lines.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "server/integrations/outgoing_webhooks.h"

namespace orvane::server::test {
namespace {

using namespace outgoing_webhook;

// HMAC-SHA256 from OpenSSL directly, as a receiver would compute it.
std::string openssl_hmac_hex(const std::string& key, const std::string& message) {
    // The buffer is sized for the largest digest. `len` receives the real length, which is 32
    // bytes for SHA-256.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &len);
    // Each byte becomes two lowercase hex digits, high nibble first; for example 0xA5 gives "a5".
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += HEX[mac[i] >> 4];
        out += HEX[mac[i] & 0xF];
    }
    return out;
}

TEST(OutgoingWebhookFormat, PayloadIsByteExact) {
    // The fields go by position: webhook id, channel id, channel name, message id, author id,
    // author, content, timestamp and attachment count, in the order the expected JSON prints them.
    const MessageEvent e{3, 1, "general", 42, 7, "alice", "hi", 123, 0};
    EXPECT_EQ(payload_json(e),
              R"({"event":"message_create","webhook_id":3,"channel_id":1,"channel_name":"general",)"
              R"("message_id":42,"author_id":7,"author":"alice","content":"hi","timestamp":123,"attachments":0})");
    // Full-width numbers and escaped strings in every string member.
    const MessageEvent wide{4294967295u, 2, "a\"b", 18446744073709551615ull, 9, "x\\y", "l1\nl2", -5, 4};
    EXPECT_EQ(payload_json(wide),
              R"({"event":"message_create","webhook_id":4294967295,"channel_id":2,"channel_name":"a\"b",)"
              R"("message_id":18446744073709551615,"author_id":9,"author":"x\\y","content":"l1\nl2",)"
              R"("timestamp":-5,"attachments":4})");
}

TEST(OutgoingWebhookFormat, EscapeTable) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\t", "\\t"},
        {"\n", "\\n"},
        {"\r", "\\r"},
        {std::string("\x00", 1), "\\u0000"},
        {"\x01", "\\u0001"},
        {"\x08", "\\u0008"},
        {"\x0c", "\\u000c"},
        {"\x1f", "\\u001f"},
        {"\x7f", "\\u007f"},
        {"/ ~", "/ ~"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 passes unchanged
        {"\xff\x80", "\xff\x80"},          // and so do invalid high bytes
    };
    for (const auto& c : cases) EXPECT_EQ(json_escape(c.in), c.out) << c.in;
}

TEST(OutgoingWebhookFormat, HeadersSignTimestampDotBody) {
    const std::string body = payload_json({3, 1, "general", 42, 7, "alice", "hi", 123, 0});
    // The timestamp is given as a number. It is written in decimal both in its header and before
    // the dot in the signed message.
    const auto lines = request_headers("secret-token", 1700000000123, body);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Content-Type: application/json");
    EXPECT_EQ(lines[1], "X-Mivra-Event: message_create");
    EXPECT_EQ(lines[2], "X-Mivra-Timestamp: 1700000000123");
    EXPECT_EQ(lines[3], "X-Mivra-Signature: sha256=" + openssl_hmac_hex("secret-token", "1700000000123." + body));

    // An empty key still yields a signature of the timestamp-dot-body string, and changing only
    // the key changes the result.
    EXPECT_EQ(signature("", "5", "{}"), "sha256=" + openssl_hmac_hex("", "5.{}"));
    EXPECT_NE(signature("k1", "5", "{}"), signature("k2", "5", "{}"));
}

}  // namespace
}  // namespace orvane::server::test
