/*
 * Encodes and decodes rendezvous frames and derives mailbox ids. parse_frame looks at the first
 * byte, checks the length required for that type and fills only that type's fields. The builders
 * write the same layouts, with big-endian integers, ids copied byte by byte and payloads or text
 * taking the rest of the frame. mailbox_id turns the HMAC hex digest of label plus day into the
 * 16-byte id. No state is kept between calls.
 */
#include "common/rendezvous.h"

#include <algorithm>
#include <string_view>

#include "common/crypto/hash.h"

namespace orvane::rendezvous {
namespace {

constexpr size_t kIdSize = sizeof(MailboxId);

// The caller must guarantee two readable bytes; for example {0x01, 0x02} gives 258.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened to uint32_t before shifting, so a first byte of 0x80 or more is not shifted
// into a signed int's sign bit.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Writes the high byte first, matching be16.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

MailboxId id_at(const uint8_t* p) {
    MailboxId id;
    std::copy_n(p, kIdSize, id.begin());
    return id;
}

// Layout: the type byte, 16 id bytes, then the payload verbatim; an empty payload yields a 17-byte
// frame.
std::vector<uint8_t> id_and_payload(FrameType type, const MailboxId& mailbox, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(1 + kIdSize + payload.size());
    out.push_back(static_cast<uint8_t>(type));
    out.insert(out.end(), mailbox.begin(), mailbox.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Only lowercase digits are accepted; 'A' returns -1, like any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Because out is reset, no field survives from an earlier parse. An unknown type byte leaves
// out.type set but returns false.
bool parse_frame(const uint8_t* data, size_t length, Frame& out) {
    out = Frame{};
    if (data == nullptr || length == 0) return false;
    out.type = data[0];
    switch (static_cast<FrameType>(data[0])) {
        case FrameType::Hello:
            if (length < 2) return false;
            out.version = data[1];
            return true;
        case FrameType::Sub:
        case FrameType::Unsub: {
            if (length < 3) return false;
            const size_t n = be16(data + 1);
            // The length must match exactly: n = 2 needs 3 + 32 = 35 bytes, and 34 or 36 are
            // rejected. Since n is at most 65535, 16 * n cannot overflow.
            if (length != 3 + kIdSize * n) return false;
            out.ids.reserve(n);
            for (size_t i = 0; i < n; ++i) out.ids.push_back(id_at(data + 3 + kIdSize * i));
            return true;
        }
        case FrameType::Post:
        case FrameType::Deliver:
            if (length < 1 + kIdSize) return false;
            out.mailbox = id_at(data + 1);
            out.payload.assign(data + 1 + kIdSize, data + length);
            return true;
        case FrameType::Welcome:
            // 8 = type + version + u16 + u32; any further bytes are ignored.
            if (length < 8) return false;
            out.version = data[1];
            out.max_subscriptions = be16(data + 2);
            out.max_payload = be32(data + 4);
            return true;
        case FrameType::Notice:
            // The text is everything after the code byte and may be empty.
            if (length < 2) return false;
            out.code = data[1];
            out.text.assign(reinterpret_cast<const char*>(data + 2), length - 2);
            return true;
    }
    return false;
}

std::vector<uint8_t> hello_frame() { return {static_cast<uint8_t>(FrameType::Hello), kVersion}; }

std::vector<uint8_t> sub_frame(const std::vector<MailboxId>& ids, bool unsubscribe) {
    // The count is clamped to 65535 so the u16 count and the ids written always agree, which
    // parse_frame's exact-length check requires.
    const size_t n = std::min<size_t>(ids.size(), 65535);
    std::vector<uint8_t> out;
    out.reserve(3 + kIdSize * n);
    out.push_back(static_cast<uint8_t>(unsubscribe ? FrameType::Unsub : FrameType::Sub));
    put16(out, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), ids[i].begin(), ids[i].end());
    return out;
}

std::vector<uint8_t> post_frame(const MailboxId& mailbox, std::span<const uint8_t> payload) {
    return id_and_payload(FrameType::Post, mailbox, payload);
}

std::vector<uint8_t> deliver_frame(const MailboxId& mailbox, std::span<const uint8_t> payload) {
    return id_and_payload(FrameType::Deliver, mailbox, payload);
}

std::vector<uint8_t> welcome_frame(uint16_t max_subscriptions, uint32_t max_payload) {
    std::vector<uint8_t> out{static_cast<uint8_t>(FrameType::Welcome), kVersion};
    put16(out, max_subscriptions);
    // Shifts of 24, 16, 8 and 0 write the u32 high byte first.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(max_payload >> shift));
    return out;
}

std::string to_hex(const MailboxId& id) { return crypto::bytes_to_hex(id.data(), id.size()); }

// 86400000 ms per day: 172800000 gives day 2, and 86399999 gives day 0.
uint32_t utc_day(int64_t epoch_ms) { return epoch_ms < 0 ? 0 : static_cast<uint32_t>(epoch_ms / 86400000); }

MailboxId mailbox_id(std::span<const uint8_t> secret, uint32_t day) {
    const std::string_view key(reinterpret_cast<const char*>(secret.data()), secret.size());
    // Day 19000 keys the text "orvane-rendezvous/19000" with the secret.
    const std::string hex = crypto::hmac_sha256_hex(key, std::string(kMailboxLabel) + std::to_string(day));
    // Zero-initialised so that digits missing from a short hex leave bytes zero. Each pair of hex
    // digits becomes one byte, so only the first 32 digits are used.
    MailboxId id{};
    // An empty hex (the primitive failed) leaves the id zero.
    for (size_t i = 0; i < id.size() && 2 * i + 1 < hex.size(); ++i)
        id[i] = static_cast<uint8_t>(hex_value(hex[2 * i]) << 4 | hex_value(hex[2 * i + 1]));
    return id;
}

}  // namespace orvane::rendezvous
