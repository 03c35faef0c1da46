// The STUN codec against the published vectors of RFC 5769 (integrity,
// fingerprint, XOR addresses, the long-term key), what it writes read back,
// and malformed datagrams that must not parse.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/voice/stun_message.h"

namespace orvane::test {
namespace {

namespace stun = server::stun;

// Checks the STUN codec in server::stun against the RFC 5769 test messages, written here as hex
// text that hex turns into bytes. The checks cover parsing, integrity under short-term and
// long-term keys, the fingerprint, XOR addresses decoded and then re-encoded byte for byte, a
// written error answer read back, and a set of malformed datagrams that parse must each reject.
// hex counts only digits and lowercase a to f, skips every other character, and pairs nibbles high
// first, so "a1 47" gives 0xa1, 0x47, and an odd last nibble is dropped.
std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// A view over the string's own bytes, valid only while the string lives; it passes a password as a
// raw key.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// RFC 5769 2.1: Binding request, short-term credentials, SOFTWARE padded with blanks.
const std::vector<uint8_t> kRequest = hex(
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
    "00 24 00 04 6e 00 01 ff"
    "80 29 00 08 93 2f f9 b1 51 26 3b 36"
    "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
    "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
    "80 28 00 04 e5 7a 3b cf");
// RFC 5769 2.2 and 2.3: success answers naming 192.0.2.1:32853 and
// [2001:db8:1234:5678:11:2233:4455:6677]:32853.
const std::vector<uint8_t> kIpv4Response = hex(
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 08 00 01 a1 47 e1 12 a6 43"
    "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
    "80 28 00 04 c0 7d 4c 96");
const std::vector<uint8_t> kIpv6Response = hex(
    "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9"
    "00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41"
    "80 28 00 04 c8 fb 0b 4c");
// RFC 5769 2.4: long-term credentials, no FINGERPRINT.
const std::vector<uint8_t> kLongTerm = hex(
    "00 01 00 60 21 12 a4 42 78 ad 34 33 c6 ad 72 c0 29 da 41 2e"
    "00 06 00 12 e3 83 9e e3 83 88 e3 83 aa e3 83 83 e3 82 af e3 82 b9 00 00"
    "00 15 00 1c 66 2f 2f 34 39 39 6b 39 35 34 64 36 4f 4c 33 34 6f 4c 39 46"
    "53 54 76 79 36 34 73 41"
    "00 14 00 0b 65 78 61 6d 70 6c 65 2e 6f 72 67 00"
    "00 08 00 14 f6 70 24 65 6d d6 4a 3e 02 b8 e0 71 2e 85 c9 a2 8c a8 96 66");
// The three short-term vectors above are checked with these bytes used directly as the key.
const std::string kShortTermPassword = "VOgYmcXo6WrTqBz/QlBxDz";

TEST(StunMessage, ReadsTheRfc5769RequestAndChecksItsIntegrity) {
    const auto m = stun::parse(kRequest);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->method, stun::METHOD_BINDING);
    EXPECT_EQ(m->cls, stun::Class::Request);
    EXPECT_TRUE(m->has_fingerprint);
    EXPECT_EQ(m->text(stun::ATTR_USERNAME), "evtj:h6vY");
    EXPECT_EQ(m->text(stun::ATTR_SOFTWARE), "STUN test client");
    EXPECT_EQ(m->u32(0x0024), 0x6e0001ffu) << "PRIORITY";
    // Changing only the last character of the key must fail the check.
    EXPECT_TRUE(stun::integrity_matches(kRequest, *m, bytes_of(kShortTermPassword)));
    EXPECT_FALSE(stun::integrity_matches(kRequest, *m, bytes_of("VOkJxbRl1RmTxUk/WvJxBu")));
}

TEST(StunMessage, ReadsTheRfc5769AddressesAndWritesThemAlike) {
    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        uint8_t family;
        const char* address;
        size_t value_size;
    };
    // value_size is the size of the XOR address attribute's value: 4 bytes of family and port plus
    // a 4- or 16-byte address.
    for (const Case& k : {Case{"IPv4", kIpv4Response, stun::FAMILY_IPV4, "192.0.2.1", 8},
                          Case{"IPv6", kIpv6Response, stun::FAMILY_IPV6, "2001:db8:1234:5678:11:2233:4455:6677", 20}}) {
        const auto m = stun::parse(k.bytes);
        ASSERT_TRUE(m) << k.what;
        EXPECT_EQ(m->cls, stun::Class::Success) << k.what;
        EXPECT_TRUE(m->has_fingerprint) << k.what;
        EXPECT_TRUE(stun::integrity_matches(k.bytes, *m, bytes_of(kShortTermPassword))) << k.what;
        const auto a = m->xor_address(stun::ATTR_XOR_MAPPED_ADDRESS);
        ASSERT_TRUE(a) << k.what;
        EXPECT_EQ(a->family, k.family) << k.what;
        EXPECT_EQ(a->port, 32853) << k.what;
        uint8_t expected[16] = {};
        // inet_pton fills in the expected bytes in network order, the order the decoded address
        // must also hold for memcmp to match.
        ASSERT_EQ(inet_pton(k.family == stun::FAMILY_IPV4 ? AF_INET : AF_INET6, k.address, expected), 1);
        EXPECT_EQ(std::memcmp(a->bytes.data(), expected, k.family == stun::FAMILY_IPV4 ? 4 : 16), 0) << k.what;

        // The same address written under the same transaction gives the vector's bytes.
        stun::Writer w(stun::METHOD_BINDING, stun::Class::Success, m->transaction);
        w.add_xor_address(stun::ATTR_XOR_MAPPED_ADDRESS, *a);
        const std::vector<uint8_t> out = w.finish({}, false);
        const auto* vector_value = m->find(stun::ATTR_XOR_MAPPED_ADDRESS);
        // The written message is HEADER_SIZE plus one attribute's 4-byte type and length plus its
        // value, so finishing with no key and no fingerprint added nothing more.
        ASSERT_EQ(out.size(), stun::HEADER_SIZE + 4 + k.value_size) << k.what;
        // Offset 24 skips the 20-byte header and the attribute's type and length, which leaves the
        // value to compare with the vector's.
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 24, out.end()),
                  std::vector<uint8_t>(vector_value->value.begin(), vector_value->value.end()))
            << k.what;
    }
}

TEST(StunMessage, TheLongTermKeyVerifiesTheRfc5769Request) {
    const auto m = stun::parse(kLongTerm);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->has_fingerprint);
    // The name is given as escaped UTF-8 bytes, so the comparison and the key both use exactly the
    // bytes of the vector's USERNAME.
    const std::string user = "\xE3\x83\x9E\xE3\x83\x88\xE3\x83\xAA\xE3\x83\x83\xE3\x82\xAF\xE3\x82\xB9";
    EXPECT_EQ(m->text(stun::ATTR_USERNAME), user);
    EXPECT_EQ(m->text(stun::ATTR_REALM), "example.org");
    EXPECT_EQ(m->text(stun::ATTR_NONCE), "f//499k954d6OL34oL9FSTvy64sA");
    // long_term_key derives a 16-byte key from the user, the realm and the password; a password
    // that differs only in the case of one letter must not verify.
    EXPECT_TRUE(stun::integrity_matches(kLongTerm, *m, stun::long_term_key(user, "example.org", "TheMatrIX")));
    EXPECT_FALSE(stun::integrity_matches(kLongTerm, *m, stun::long_term_key(user, "example.org", "TheMatrix")));
}

TEST(StunMessage, WhatItWritesReadsBackWithIntegrityAndFingerprint) {
    // A fixed transaction id, so the read-back can be compared with it.
    const stun::TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto key = stun::long_term_key("u", "mivra", "p");
    stun::Writer w(stun::METHOD_ALLOCATE, stun::Class::Error, id);
    w.add_error(420, "Unknown Attribute");
    const uint16_t unknown[] = {0x001A, 0x7777};
    w.add_unknown_attributes(unknown);
    w.add_text(stun::ATTR_REALM, "mivra");
    // A key makes finish add MESSAGE-INTEGRITY, and true makes it add a FINGERPRINT, as the checks
    // below confirm.
    const std::vector<uint8_t> out = w.finish(key, true);
    const auto m = stun::parse(out);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->method, stun::METHOD_ALLOCATE);
    EXPECT_EQ(m->cls, stun::Class::Error);
    EXPECT_EQ(m->transaction, id);
    EXPECT_TRUE(m->has_fingerprint);
    EXPECT_TRUE(stun::integrity_matches(out, *m, key));
    const auto* code = m->find(stun::ATTR_ERROR_CODE);
    ASSERT_NE(code, nullptr);
    // The first four value bytes hold the code as class 4 and number 20, the form that
    // Answer::code turns back into 420; the reason text follows them.
    EXPECT_EQ(std::vector<uint8_t>(code->value.begin(), code->value.begin() + 4), (std::vector<uint8_t>{0, 0, 4, 20}));
    EXPECT_EQ(std::string(code->value.begin() + 4, code->value.end()), "Unknown Attribute");
    const auto* list = m->find(stun::ATTR_UNKNOWN_ATTRIBUTES);
    ASSERT_NE(list, nullptr);
    // Each unknown type is written big-endian in two bytes: 0x001A as 00 1A and 0x7777 as 77 77.
    EXPECT_EQ(std::vector<uint8_t>(list->value.begin(), list->value.end()), (std::vector<uint8_t>{0, 0x1A, 0x77, 0x77}));
    EXPECT_EQ(out.size() % 4, 0u) << "padded to 4";
}

TEST(StunMessage, MalformedDatagramsDoNotParse) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    auto changed = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    std::vector<uint8_t> trailing = kRequest;  // an attribute after FINGERPRINT
    trailing.insert(trailing.end(), {0x80, 0x22, 0x00, 0x00});
    // The header's length byte grows by the four appended bytes, so the length stays right and
    // only the attribute's place is wrong.
    trailing[3] += 4;
    // The message length covers one attribute header and four value bytes, but that attribute
    // claims eight bytes of value.
    std::vector<uint8_t> overrun = hex("00 01 00 08 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 00 06 00 08 61 62 63 64");
    // Each case breaks one rule and keeps the rest of a valid message, so each check is tested
    // alone; changing byte 3 to 0x54 keeps a multiple of 4 that no longer matches the datagram,
    // while 0x57 is not a multiple of 4.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"shorter than a header", std::vector<uint8_t>(kRequest.begin(), kRequest.begin() + 19)},
        {"top bits set", changed(kRequest, 0, 0x40)},
        {"wrong cookie", changed(kRequest, 4, 0x22)},
        {"length not the datagram's", changed(kRequest, 3, 0x54)},
        {"length not a multiple of 4", changed(kRequest, 3, 0x57)},
        {"cut short", std::vector<uint8_t>(kRequest.begin(), kRequest.end() - 4)},
        {"attribute runs over", overrun},
        {"wrong fingerprint", changed(kRequest, kRequest.size() - 1, 0xd0)},
        {"a changed byte under the fingerprint", changed(kRequest, 30, 'X')},
        {"attribute after fingerprint", trailing},
        {"integrity of the wrong size",
         [] {
             auto b = kLongTerm;  // 16 bytes of MAC, the rest consistent
             // 0x10 sets the integrity attribute's length to 16 instead of 20.
             b[95] = 0x10;
             // The last four bytes of the MAC are cut to match that length.
             b.resize(b.size() - 4);
             // The header's length drops by those four bytes, from 0x60 to 0x5c, so only the size
             // of the MAC is wrong.
             b[3] = 0x5c;
             return b;
         }()},
    };
    for (const Case& k : cases) EXPECT_FALSE(stun::parse(k.bytes)) << k.what;
}

}  // namespace
}  // namespace orvane::test
