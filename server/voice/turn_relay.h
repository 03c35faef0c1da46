// What one TURN allocation may relay: its permissions (peer IPs, ports
// ignored) and channel bindings (number <-> peer address), with their
// lifetimes; and the peer filter that says which peers the relay may reach
// at all. Owned by the allocation, touched only on the engine's thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <span>
#include <vector>

namespace orvane::server {

class TurnPeers {
public:
    static constexpr size_t MAX_PEERS = 16;               // permissions per allocation
    // Bindings per allocation, cooling ones included: ports are free under
    // one permitted IP, so without it one client could hold thousands.
    static constexpr size_t MAX_CHANNELS = 64;
    static constexpr int64_t PERMISSION_MS = 300 * 1000;
    static constexpr int64_t CHANNEL_MS = 600 * 1000;
    static constexpr int64_t CHANNEL_COOLDOWN_MS = 300 * 1000;  // after expiry, before reuse

    struct Channel {
        uint16_t number = 0;
        sockaddr_in peer{};
        int64_t expires_ms = 0;  // bound until then; kept CHANNEL_COOLDOWN_MS longer
    };

    bool permitted(in_addr ip, int64_t now) const;
    // Whether installing `ips` keeps the allocation within MAX_PEERS.
    bool room_for(std::span<const in_addr> ips, int64_t now) const;
    void permit(in_addr ip, int64_t now);

    // False when the number is (or lately was) bound to another peer, or the
    // peer to another number.
    bool may_bind(uint16_t number, const sockaddr_in& peer, int64_t now) const;
    // Whether a binding of `number` fits: it exists already or there is room.
    bool channel_room(uint16_t number, int64_t now) const;
    void bind(uint16_t number, const sockaddr_in& peer, int64_t now);
    // The live binding of a number or of a peer address; null when none.
    const Channel* by_number(uint16_t number, int64_t now) const;
    const Channel* by_peer(const sockaddr_in& peer, int64_t now) const;

    // Drops expired permissions and bindings past their cool-down.
    void sweep(int64_t now);

private:
    struct Permission {
        in_addr ip{};
        int64_t expires_ms = 0;
    };
    std::vector<Permission> permissions_;
    std::vector<Channel> channels_;
};

// Whether the relay may send to `ip`: a public unicast address that is not
// one of `own`. With `allow_private`, loopback, private (RFC 1918),
// link-local and own addresses pass too; unspecified, broadcast and
// multicast never do.
bool peer_allowed(in_addr ip, std::span<const in_addr> own, bool allow_private);

// This host's IPv4 interface addresses (getifaddrs), read once at start.
std::vector<in_addr> interface_addresses();

}  // namespace orvane::server
