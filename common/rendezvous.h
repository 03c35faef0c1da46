// The rendezvous mailbox frames: their codec and the helpers a client uses to
// build its frames and compute mailbox ids. A frame's first byte is its type;
// multi-byte integers are big-endian. Stateless and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane::rendezvous {

// 16 bytes that only the holders of a shared secret can compute.
using MailboxId = std::array<uint8_t, 16>;

enum class FrameType : uint8_t {
    Hello = 0x00,    // client: u8 version; further bytes ignored
    Sub = 0x01,      // client: u16 n; n ids
    Unsub = 0x02,    // client: as Sub
    Post = 0x03,     // client: id; payload (the rest)
    Welcome = 0x80,  // hub: u8 version; u16 max subscriptions; u32 max payload
    Deliver = 0x81,  // hub: id; payload
    Notice = 0x82,   // hub: u8 code; text (the rest)
};

enum class NoticeCode : uint8_t {
    SubscriptionLimit = 1,
    TooLarge = 2,
    TooFast = 3,
    Full = 4,       // the hub closes the connection
    NotAFrame = 5,  // the hub closes the connection
};

inline constexpr uint8_t kVersion = 1;

// The decoded form; only the fields of its type are set.
struct Frame {
    uint8_t type = 0;
    uint8_t version = 0;         // Hello, Welcome
    std::vector<MailboxId> ids;  // Sub, Unsub
    MailboxId mailbox{};         // Post, Deliver
    std::vector<uint8_t> payload;
    uint16_t max_subscriptions = 0;  // Welcome
    uint32_t max_payload = 0;
    uint8_t code = 0;  // Notice
    std::string text;
};

// True when the bytes are one valid frame of a known type; `out` is reset
// first. A Sub or Unsub must be exactly 3 + 16 n bytes.
bool parse_frame(const uint8_t* data, size_t length, Frame& out);

std::vector<uint8_t> hello_frame();
// Only the first 65535 ids are written.
std::vector<uint8_t> sub_frame(const std::vector<MailboxId>& ids, bool unsubscribe);
std::vector<uint8_t> post_frame(const MailboxId& mailbox, std::span<const uint8_t> payload);
std::vector<uint8_t> deliver_frame(const MailboxId& mailbox, std::span<const uint8_t> payload);
std::vector<uint8_t> welcome_frame(uint16_t max_subscriptions, uint32_t max_payload);

// 32 lowercase hexadecimal digits.
std::string to_hex(const MailboxId& id);
// Days since the Unix epoch (UTC) of a time in ms; 0 before the epoch.
uint32_t utc_day(int64_t epoch_ms);

// Prefixed to the day number before it is keyed; partners must share it.
inline constexpr char kMailboxLabel[] = "orvane-rendezvous/";
static_assert(sizeof kMailboxLabel - 1 == 18);

// The first 16 bytes of HMAC-SHA256(secret, label + day in decimal): partners
// holding the secret meet in a mailbox that moves at midnight UTC.
MailboxId mailbox_id(std::span<const uint8_t> secret, uint32_t day);

}  // namespace orvane::rendezvous
