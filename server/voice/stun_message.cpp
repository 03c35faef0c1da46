/*
 * Reads and writes STUN messages. parse checks the header, walks the attributes keeping views into
 * the input, verifies FINGERPRINT on the spot and records where MESSAGE-INTEGRITY sits, so that
 * integrity_matches can check it later once the key is known. Writer lays down the header in its
 * constructor and appends padded attributes. In finish it adds MESSAGE-INTEGRITY and FINGERPRINT,
 * then writes the final length. Both checksums run over the bytes before their attribute, with the
 * header's length field replaced by the length the message has once that attribute is in.
 */
#include "server/voice/stun_message.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace orvane::server::stun {

namespace {

// XORed into the CRC before it is stored or compared.
constexpr uint32_t FINGERPRINT_XOR = 0x5354554E;
// HMAC-SHA1 output size, which is also the MESSAGE-INTEGRITY value size.
constexpr size_t INTEGRITY_SIZE = 20;

// Big-endian (network order) reads and writes.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

// The lookup table is built on the first call only; C++ initialises a function-local static once,
// even with several threads.
const std::array<uint32_t, 256>& crc_table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// CRC-32 (IEEE 802.3) of the bytes, with the header's length field read as
// `length` so that the sum covers the attribute that will carry it.
uint32_t crc32_with_length(const uint8_t* data, size_t size, uint16_t length) {
    const auto& t = crc_table();
    // Standard CRC-32 start value, undone by the final XOR.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        // Bytes 2 and 3 of the header are the length field.
        if (i == 2) b = static_cast<uint8_t>(length >> 8);
        if (i == 3) b = static_cast<uint8_t>(length);
        c = t[(c ^ b) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// HMAC-SHA1 of the bytes with the header's length field read as `length`.
bool hmac_sha1_with_length(const uint8_t* data, size_t size, uint16_t length, std::span<const uint8_t> key,
                           uint8_t out[INTEGRITY_SIZE]) {
    // The input is const, so the length field is patched in a copy: one allocation per call.
    std::vector<uint8_t> copy(data, data + size);
    put16(copy.data() + 2, length);
    unsigned len = 0;
    // False when HMAC fails or yields anything other than 20 bytes.
    return HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), copy.data(), copy.size(), out, &len) !=
               nullptr &&
           len == INTEGRITY_SIZE;
}

// Rounds up to a multiple of 4: 0 gives 0, 5 gives 8, 8 gives 8.
size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

}  // namespace

Address Address::from(const sockaddr_in& a) {
    Address out;
    out.family = FAMILY_IPV4;
    // s_addr is already in network order and is copied as is; only the port is turned into host
    // order.
    std::memcpy(out.bytes.data(), &a.sin_addr.s_addr, 4);
    out.port = ntohs(a.sin_port);
    return out;
}

sockaddr_in Address::to_ipv4() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr.s_addr, bytes.data(), 4);
    a.sin_port = htons(port);
    return a;
}

const Attribute* Message::find(uint16_t type) const {
    for (const auto& a : attributes)
        if (a.type == type) return &a;
    return nullptr;
}

std::optional<std::string_view> Message::text(uint16_t type) const {
    const Attribute* a = find(type);
    if (!a) return std::nullopt;
    // A view into the datagram: not NUL-terminated and not checked as UTF-8.
    return std::string_view(reinterpret_cast<const char*>(a->value.data()), a->value.size());
}

std::optional<uint32_t> Message::u32(uint16_t type) const {
    const Attribute* a = find(type);
    // A value of any size but 4 yields nothing.
    if (!a || a->value.size() != 4) return std::nullopt;
    return get32(a->value.data());
}

std::optional<Address> Message::xor_address(uint16_t type) const {
    const Attribute* a = find(type);
    if (!a) return std::nullopt;
    return read_xor_address(*a, transaction);
}

std::optional<Address> read_xor_address(const Attribute& attr, const TransactionId& transaction) {
    const Attribute* a = &attr;
    // The value starts with a reserved byte, the family byte and the 2-byte port, followed by the
    // address.
    if (a->value.size() < 4) return std::nullopt;
    const uint8_t* v = a->value.data();
    Address out;
    out.family = v[1];
    const size_t n = out.family == FAMILY_IPV4 ? 4 : out.family == FAMILY_IPV6 ? 16 : 0;
    // IPv4 needs exactly 8 value bytes and IPv6 exactly 20.
    if (n == 0 || a->value.size() != 4 + n) return std::nullopt;
    // The port is XORed with the cookie's top 16 bits.
    out.port = static_cast<uint16_t>(get16(v + 2) ^ (MAGIC_COOKIE >> 16));
    uint8_t mask[16];
    put32(mask, MAGIC_COOKIE);
    // The mask is the cookie followed by the transaction id; an IPv4 address uses only the cookie
    // part.
    std::memcpy(mask + 4, transaction.data(), 12);
    for (size_t i = 0; i < n; ++i) out.bytes[i] = v[4 + i] ^ mask[i];
    return out;
}

std::optional<Message> parse(std::span<const uint8_t> data) {
    if (data.size() < HEADER_SIZE) return std::nullopt;
    const uint8_t* p = data.data();
    const uint16_t type = get16(p);
    const uint16_t length = get16(p + 2);
    // The two top bits of the type must be zero and the cookie must match.
    if ((type & 0xC000) != 0 || get32(p + 4) != MAGIC_COOKIE) return std::nullopt;
    // The header's length must account for the whole datagram exactly.
    if (length % 4 != 0 || HEADER_SIZE + length != data.size()) return std::nullopt;

    Message m;
    m.attributes.reserve(8);
    // The class bits sit at 4 and 8, the method in the rest (RFC 5389 6).
    m.cls = static_cast<Class>(((type >> 4) & 1) | ((type >> 7) & 2));
    // Squeezes method bits 0–3, 5–7 and 9–13 together, dropping the class bit positions.
    m.method = static_cast<uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
    std::memcpy(m.transaction.data(), p + 8, 12);

    size_t at = HEADER_SIZE;
    bool after_integrity = false;
    while (at < data.size()) {
        // Fewer than 4 bytes left cannot hold an attribute header.
        if (data.size() - at < 4) return std::nullopt;
        const uint16_t atype = get16(p + at);
        const size_t alen = get16(p + at + 2);
        // The value plus its padding must fit: alen 5 needs 8 bytes after the attribute header.
        if (data.size() - at - 4 < padded(alen)) return std::nullopt;
        const std::span<const uint8_t> value = data.subspan(at + 4, alen);
        if (atype == ATTR_FINGERPRINT) {
            // Must be last, and must match.
            if (alen != 4 || at + 8 != data.size()) return std::nullopt;
            // FINGERPRINT is last here, so the header's own length already counts it.
            if ((crc32_with_length(p, at, length) ^ FINGERPRINT_XOR) != get32(value.data())) return std::nullopt;
            m.has_fingerprint = true;
        } else if (!after_integrity) {
            if (atype == ATTR_MESSAGE_INTEGRITY) {
                if (alen != INTEGRITY_SIZE) return std::nullopt;
                m.integrity_offset = at;
                after_integrity = true;
            }
            // MESSAGE-INTEGRITY itself is kept in the list too.
            m.attributes.push_back({atype, value});
        }
        at += 4 + padded(alen);
    }
    return m;
}

bool integrity_matches(std::span<const uint8_t> data, const Message& m, std::span<const uint8_t> key) {
    const size_t at = m.integrity_offset;
    // An offset of 0 (no MESSAGE-INTEGRITY) falls below HEADER_SIZE, so the check fails.
    if (at < HEADER_SIZE || at + 4 + INTEGRITY_SIZE > data.size()) return false;
    uint8_t mac[INTEGRITY_SIZE];
    // The length as if MESSAGE-INTEGRITY were the last attribute: an offset of 44 gives 44 + 24 −
    // 20 = 48.
    const auto length = static_cast<uint16_t>(at + 4 + INTEGRITY_SIZE - HEADER_SIZE);
    if (!hmac_sha1_with_length(data.data(), at, length, key, mac)) return false;
    // Constant-time comparison of the two MACs.
    return CRYPTO_memcmp(mac, data.data() + at + 4, INTEGRITY_SIZE) == 0;
}

std::array<uint8_t, 16> long_term_key(std::string_view user, std::string_view realm, std::string_view password) {
    std::string text;
    text.reserve(user.size() + realm.size() + password.size() + 2);
    text.append(user).append(":").append(realm).append(":").append(password);
    std::array<uint8_t, 16> out{};
    unsigned len = 0;
    // MD5 gives exactly the 16 bytes of `out`.
    EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_md5(), nullptr);
    return out;
}

Writer::Writer(uint16_t method, Class cls, const TransactionId& transaction) {
    bytes_.reserve(256);  // every answer the engine writes fits: one allocation
    bytes_.resize(HEADER_SIZE, 0);
    const auto c = static_cast<uint16_t>(cls);
    // The inverse of parse's packing: method 1 with class 2 makes type 0x0101.
    const auto type = static_cast<uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                                            ((c & 1) << 4) | ((c & 2) << 7));
    put16(bytes_.data(), type);
    // The length field stays 0 until set_length.
    put32(bytes_.data() + 4, MAGIC_COOKIE);
    std::memcpy(bytes_.data() + 8, transaction.data(), 12);
}

void Writer::add(uint16_t type, std::span<const uint8_t> value) {
    const size_t at = bytes_.size();
    // Padding bytes are zero.
    bytes_.resize(at + 4 + padded(value.size()), 0);
    put16(bytes_.data() + at, type);
    // The length field holds the unpadded value size.
    put16(bytes_.data() + at + 2, static_cast<uint16_t>(value.size()));
    if (!value.empty()) std::memcpy(bytes_.data() + at + 4, value.data(), value.size());
}

void Writer::add_text(uint16_t type, std::string_view text) {
    add(type, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void Writer::add_u32(uint16_t type, uint32_t value) {
    uint8_t v[4];
    put32(v, value);
    add(type, v);
}

void Writer::add_xor_address(uint16_t type, const Address& a) {
    // Any family other than IPv6 is written as 4 address bytes.
    const size_t n = a.family == FAMILY_IPV6 ? 16 : 4;
    uint8_t v[20] = {};
    v[1] = a.family;
    put16(v + 2, static_cast<uint16_t>(a.port ^ (MAGIC_COOKIE >> 16)));
    uint8_t mask[16];
    put32(mask, MAGIC_COOKIE);
    // The transaction id is read back from header bytes 8 to 19.
    std::memcpy(mask + 4, bytes_.data() + 8, 12);
    for (size_t i = 0; i < n; ++i) v[4 + i] = a.bytes[i] ^ mask[i];
    add(type, {v, 4 + n});
}

void Writer::add_error(int code, std::string_view reason) {
    std::vector<uint8_t> v(4 + reason.size());
    // The code is split into hundreds and remainder: 438 is stored as 4 and 38.
    v[2] = static_cast<uint8_t>(code / 100);
    v[3] = static_cast<uint8_t>(code % 100);
    if (!reason.empty()) std::memcpy(v.data() + 4, reason.data(), reason.size());
    add(ATTR_ERROR_CODE, v);
}

void Writer::add_unknown_attributes(std::span<const uint16_t> types) {
    std::vector<uint8_t> v(types.size() * 2);
    // Two bytes per type: three types give 6 bytes, padded to 8.
    for (size_t i = 0; i < types.size(); ++i) put16(v.data() + 2 * i, types[i]);
    add(ATTR_UNKNOWN_ATTRIBUTES, v);
}

void Writer::set_length() { put16(bytes_.data() + 2, static_cast<uint16_t>(bytes_.size() - HEADER_SIZE)); }

std::vector<uint8_t> Writer::finish(std::span<const uint8_t> key, bool fingerprint) {
    // An empty key means no MESSAGE-INTEGRITY.
    if (!key.empty()) {
        const size_t at = bytes_.size();
        uint8_t mac[INTEGRITY_SIZE] = {};
        // The length counts up to and including MESSAGE-INTEGRITY's 24 bytes.
        hmac_sha1_with_length(bytes_.data(), at, static_cast<uint16_t>(at + 4 + INTEGRITY_SIZE - HEADER_SIZE), key,
                              mac);
        add(ATTR_MESSAGE_INTEGRITY, {mac, INTEGRITY_SIZE});
    }
    if (fingerprint) {
        const size_t at = bytes_.size();
        // The length counts FINGERPRINT's own 8 bytes.
        const uint32_t crc =
            crc32_with_length(bytes_.data(), at, static_cast<uint16_t>(at + 8 - HEADER_SIZE)) ^ FINGERPRINT_XOR;
        add_u32(ATTR_FINGERPRINT, crc);
    }
    // Written last, so the header holds the final size.
    set_length();
    // The bytes are moved out, so the Writer is not used after finish.
    return std::move(bytes_);
}

std::string_view reason_phrase(int code) {
    switch (code) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 420: return "Unknown Attribute";
        case 437: return "Allocation Mismatch";
        case 438: return "Stale Nonce";
        case 440: return "Address Family not Supported";
        case 441: return "Wrong Credentials";
        case 442: return "Unsupported Transport Protocol";
        case 443: return "Peer Address Family Mismatch";
        case 486: return "Allocation Quota Reached";
        case 500: return "Server Error";
        case 508: return "Insufficient Capacity";
        // Codes not listed above give an empty phrase.
        default: return "";
    }
}

}  // namespace orvane::server::stun
