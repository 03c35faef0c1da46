// STUN messages (RFC 5389/8489) as the STUN/TURN engine reads and writes
// them: the 20-byte header, attributes padded to 4 bytes, XOR addresses,
// MESSAGE-INTEGRITY (HMAC-SHA1) and FINGERPRINT (CRC-32) over the length the
// attribute sees. The reader never reads past its input and keeps views into
// it: a StunMessage lives no longer than the datagram it was read from.
// Stateless and thread-safe.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::server::stun {

constexpr uint32_t MAGIC_COOKIE = 0x2112A442;
constexpr size_t HEADER_SIZE = 20;

// Methods (RFC 5389, 5766).
constexpr uint16_t METHOD_BINDING = 0x001;
constexpr uint16_t METHOD_ALLOCATE = 0x003;
constexpr uint16_t METHOD_REFRESH = 0x004;
constexpr uint16_t METHOD_SEND = 0x006;
constexpr uint16_t METHOD_DATA = 0x007;
constexpr uint16_t METHOD_CREATE_PERMISSION = 0x008;
constexpr uint16_t METHOD_CHANNEL_BIND = 0x009;

// ChannelData (RFC 5766 11.4): a 4-byte header. Numbers run to 0x7FFF as
// in RFC 5766: RFC 8656 stops at 0x4FFF, but clients of the older RFC
// (coturn's among them) still pick from the whole range.
constexpr uint16_t CHANNEL_MIN = 0x4000;
constexpr uint16_t CHANNEL_MAX = 0x7FFF;
constexpr size_t CHANNEL_HEADER_SIZE = 4;

enum class Class : uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };

// Attribute types.
constexpr uint16_t ATTR_MAPPED_ADDRESS = 0x0001;
constexpr uint16_t ATTR_USERNAME = 0x0006;
constexpr uint16_t ATTR_MESSAGE_INTEGRITY = 0x0008;
constexpr uint16_t ATTR_ERROR_CODE = 0x0009;
constexpr uint16_t ATTR_UNKNOWN_ATTRIBUTES = 0x000A;
constexpr uint16_t ATTR_CHANNEL_NUMBER = 0x000C;
constexpr uint16_t ATTR_LIFETIME = 0x000D;
constexpr uint16_t ATTR_XOR_PEER_ADDRESS = 0x0012;
constexpr uint16_t ATTR_DATA = 0x0013;
constexpr uint16_t ATTR_REALM = 0x0014;
constexpr uint16_t ATTR_NONCE = 0x0015;
constexpr uint16_t ATTR_XOR_RELAYED_ADDRESS = 0x0016;
constexpr uint16_t ATTR_REQUESTED_ADDRESS_FAMILY = 0x0017;
constexpr uint16_t ATTR_EVEN_PORT = 0x0018;
constexpr uint16_t ATTR_REQUESTED_TRANSPORT = 0x0019;
constexpr uint16_t ATTR_DONT_FRAGMENT = 0x001A;
constexpr uint16_t ATTR_XOR_MAPPED_ADDRESS = 0x0020;
constexpr uint16_t ATTR_RESERVATION_TOKEN = 0x0022;
constexpr uint16_t ATTR_SOFTWARE = 0x8022;
constexpr uint16_t ATTR_FINGERPRINT = 0x8028;

constexpr uint8_t FAMILY_IPV4 = 0x01;
constexpr uint8_t FAMILY_IPV6 = 0x02;

using TransactionId = std::array<uint8_t, 12>;

struct Attribute {
    uint16_t type = 0;
    std::span<const uint8_t> value;  // without padding
};

// An address as carried by a (XOR-)address attribute: 4 or 16 address bytes
// in network order and a host-order port.
struct Address {
    uint8_t family = FAMILY_IPV4;
    std::array<uint8_t, 16> bytes{};
    uint16_t port = 0;

    static Address from(const sockaddr_in& a);
    sockaddr_in to_ipv4() const;  // family must be IPv4
};

struct Message {
    uint16_t method = 0;
    Class cls = Class::Request;
    TransactionId transaction{};
    std::vector<Attribute> attributes;  // in order, up to the end
    // Byte offset of MESSAGE-INTEGRITY's header; 0 when absent.
    size_t integrity_offset = 0;
    bool has_fingerprint = false;  // present and checked

    const Attribute* find(uint16_t type) const;
    std::optional<std::string_view> text(uint16_t type) const;
    std::optional<uint32_t> u32(uint16_t type) const;
    std::optional<Address> xor_address(uint16_t type) const;
};

// The address an XOR-address attribute of a message with `transaction`
// carries; nothing when malformed or of an unknown family.
std::optional<Address> read_xor_address(const Attribute& a, const TransactionId& transaction);

// The message in `data`, or nothing when it is not a well-formed STUN
// message: top bits set, a wrong cookie, a length that is not the datagram's
// or not a multiple of 4, an attribute running over, anything after
// FINGERPRINT, or a FINGERPRINT that does not match. Attributes after
// MESSAGE-INTEGRITY other than FINGERPRINT are ignored (RFC 5389 15.4).
std::optional<Message> parse(std::span<const uint8_t> data);

// True when MESSAGE-INTEGRITY of `m` (read from `data`) is HMAC-SHA1 under `key`.
bool integrity_matches(std::span<const uint8_t> data, const Message& m, std::span<const uint8_t> key);

// MD5(user ":" realm ":" password): the long-term credential key.
std::array<uint8_t, 16> long_term_key(std::string_view user, std::string_view realm, std::string_view password);

// Whether the type must be understood (0x0000..0x7FFF).
inline bool comprehension_required(uint16_t type) { return type < 0x8000; }

// Builds one message; attributes are appended in call order.
class Writer {
public:
    Writer(uint16_t method, Class cls, const TransactionId& transaction);

    void add(uint16_t type, std::span<const uint8_t> value);
    void add_text(uint16_t type, std::string_view text);
    void add_u32(uint16_t type, uint32_t value);
    void add_xor_address(uint16_t type, const Address& a);
    // ERROR-CODE with the code (300..699) and its reason phrase.
    void add_error(int code, std::string_view reason);
    void add_unknown_attributes(std::span<const uint16_t> types);

    // The finished bytes: MESSAGE-INTEGRITY under `key` when it is not empty,
    // then FINGERPRINT when asked.
    std::vector<uint8_t> finish(std::span<const uint8_t> key, bool fingerprint);

private:
    void set_length();
    std::vector<uint8_t> bytes_;
};

// The standard reason phrase of an error code ("" when none).
std::string_view reason_phrase(int code);

}  // namespace orvane::server::stun
