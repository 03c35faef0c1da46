// Permissions, channel bindings and the two data paths of the TURN relay
// (RFC 5766/8656): CreatePermission, ChannelBind, Send indications and
// ChannelData from the client; datagrams from peers back as ChannelData or
// Data indications. Nothing leaves for a peer without a live permission, and
// no permission is given to a peer the filter refuses.
#include "server/voice/turn_relay.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>
#include <cstring>

#include "server/media/url_screen.h"
#include "server/voice/turn_engine.h"

namespace orvane::server {

namespace {

// Only address and port are compared, both in network order, so a match needs the same peer
// endpoint.
bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Compares the top `bits` bits; e.g. in_net(0xAC1F0001, 0xAC100000, 12) shifts both right by 20,
// gives 0xAC1 twice and returns true.
bool in_net(uint32_t host, uint32_t net, int bits) { return (host >> (32 - bits)) == (net >> (32 - bits)); }

}  // namespace

bool TurnPeers::permitted(in_addr ip, int64_t now) const {
    // permit never stores an address twice, so the first match decides. An expired entry still
    // waiting for a sweep answers false.
    for (const auto& p : permissions_)
        if (p.ip.s_addr == ip.s_addr) return p.expires_ms > now;
    return false;
}

bool TurnPeers::room_for(std::span<const in_addr> ips, int64_t now) const {
    size_t held = 0;
    // Only unexpired permissions count, so entries waiting for a sweep take no room.
    for (const auto& p : permissions_) held += p.expires_ms > now;
    std::vector<uint32_t> fresh;
    for (const in_addr ip : ips) {
        // Addresses already permitted, or repeated in `ips`, add nothing. For example, 3 held and
        // ips {A, A, B} with A permitted give one new address and a total of 4.
        if (permitted(ip, now) || std::find(fresh.begin(), fresh.end(), ip.s_addr) != fresh.end()) continue;
        fresh.push_back(ip.s_addr);
    }
    return held + fresh.size() <= MAX_PEERS;
}

// An existing entry, even an expired one, is refreshed in place, so a repeated permit never grows
// the list.
void TurnPeers::permit(in_addr ip, int64_t now) {
    for (auto& p : permissions_) {
        if (p.ip.s_addr == ip.s_addr) {
            p.expires_ms = now + PERMISSION_MS;
            return;
        }
    }
    permissions_.push_back({ip, now + PERMISSION_MS});
}

// Channels count here until their cooldown ends, after expiry too. A number already tied to
// another peer, or a peer tied to another number, refuses the bind; the same pair is a refresh.
bool TurnPeers::may_bind(uint16_t number, const sockaddr_in& peer, int64_t now) const {
    for (const auto& c : channels_) {
        if (c.expires_ms + CHANNEL_COOLDOWN_MS <= now) continue;
        const bool same_number = c.number == number;
        const bool same_address = same_peer(c.peer, peer);
        // Exactly one of the two matching means this channel conflicts with the requested pair.
        if (same_number != same_address) return false;
    }
    return true;
}

bool TurnPeers::channel_room(uint16_t number, int64_t now) const {
    size_t held = 0;
    for (const auto& c : channels_) {
        // A number still stored reuses its slot in bind, so it needs no new room.
        if (c.number == number) return true;
        // Channels past expiry but within the cooldown still hold their slot.
        held += c.expires_ms + CHANNEL_COOLDOWN_MS > now;
    }
    return held < MAX_CHANNELS;
}

// Rebinding a stored number replaces its peer and restarts its lifetime from now.
void TurnPeers::bind(uint16_t number, const sockaddr_in& peer, int64_t now) {
    for (auto& c : channels_) {
        if (c.number == number) {
            c.peer = peer;
            c.expires_ms = now + CHANNEL_MS;
            return;
        }
    }
    channels_.push_back({number, peer, now + CHANNEL_MS});
}

// Only unexpired channels carry data, although cooling-down ones are still stored.
const TurnPeers::Channel* TurnPeers::by_number(uint16_t number, int64_t now) const {
    for (const auto& c : channels_)
        if (c.number == number && c.expires_ms > now) return &c;
    return nullptr;
}

// Returns the first unexpired channel bound to this endpoint.
const TurnPeers::Channel* TurnPeers::by_peer(const sockaddr_in& peer, int64_t now) const {
    for (const auto& c : channels_)
        if (same_peer(c.peer, peer) && c.expires_ms > now) return &c;
    return nullptr;
}

void TurnPeers::sweep(int64_t now) {
    std::erase_if(permissions_, [now](const Permission& p) { return p.expires_ms <= now; });
    // Channels are kept through the cooldown after expiry so may_bind and channel_room still see
    // them; permissions go as soon as they expire.
    std::erase_if(channels_, [now](const Channel& c) { return c.expires_ms + CHANNEL_COOLDOWN_MS <= now; });
}

bool peer_allowed(in_addr ip, std::span<const in_addr> own, bool allow_private) {
    // The ranges below are compared in host order.
    const uint32_t h = ntohl(ip.s_addr);
    if (h == 0 || h == 0xFFFFFFFFu || in_net(h, 0xE0000000u, 4)) return false;  // unspecified, broadcast, multicast
    const bool is_own = std::any_of(own.begin(), own.end(), [&](in_addr a) { return a.s_addr == ip.s_addr; });
    // With allow_private, own addresses and the listed ranges pass without the public-address
    // check.
    if (allow_private) {
        if (is_own || in_net(h, 0x7F000000u, 8) || in_net(h, 0x0A000000u, 8) || in_net(h, 0xAC100000u, 12) ||
            in_net(h, 0xC0A80000u, 16) || in_net(h, 0xA9FE0000u, 16))
            return true;
    }
    // Without allow_private, the server's own addresses are refused whatever the public check
    // would say.
    if (is_own) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = ip;
    // Everything else is decided by the public-address check of the link-preview screen.
    return link_preview::is_public_address(reinterpret_cast<const sockaddr*>(&a));
}

std::vector<in_addr> interface_addresses() {
    std::vector<in_addr> out;
    ifaddrs* list = nullptr;
    // On failure the list is empty, so only the configured addresses count as own.
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // Only IPv4 entries with an address are kept.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        out.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    }
    freeifaddrs(list);
    return out;
}

// The peers named by a request's XOR-PEER-ADDRESS attributes, or the error
// code that refuses it.
int TurnEngine::read_peers(const stun::Message& m, std::vector<sockaddr_in>& peers) const {
    // Every XOR-PEER-ADDRESS is read, so CreatePermission can name several peers at once.
    for (const auto& a : m.attributes) {
        if (a.type != stun::ATTR_XOR_PEER_ADDRESS) continue;
        const auto address = stun::read_xor_address(a, m.transaction);
        if (!address) return 400;
        // Parse and family errors return while reading, so a 400 or 443 comes before any 403 from
        // the filter below.
        if (address->family != stun::FAMILY_IPV4) return 443;
        peers.push_back(address->to_ipv4());
    }
    if (peers.empty()) return 400;
    // One refused peer refuses the whole request before any permission is given.
    for (const auto& p : peers)
        if (!peer_allowed(p.sin_addr, settings_.own_addresses, settings_.allow_private)) return 403;
    return 0;
}

TurnEngine::Allocation* TurnEngine::allocation_for(Request& r) {
    const auto auth = authenticate(r);
    if (!auth) return nullptr;
    // Authentication comes first, so an unauthenticated request learns nothing about whether an
    // allocation exists.
    Allocation* a = find(tuple_of(r), r.now);
    if (!a) {
        answer_error(r, 437);
        return nullptr;
    }
    // The tuple's allocation belongs to another credential, so the request is refused rather than
    // acting on it.
    if (a->username != auth->username) {
        answer_error(r, 441);
        return nullptr;
    }
    return a;
}

void TurnEngine::on_create_permission(Request& r) {
    Allocation* a = allocation_for(r);
    if (!a) return;
    std::vector<sockaddr_in> peers;
    if (const int code = read_peers(r.message, peers)) return answer_error(r, code);
    std::vector<in_addr> ips;
    for (const auto& p : peers) ips.push_back(p.sin_addr);
    // Room is checked for all peers before any permit, so a refused request changes nothing.
    if (!a->peers.room_for(ips, r.now)) return answer_error(r, 508);
    for (const in_addr ip : ips) a->peers.permit(ip, r.now);
    stun::Writer w(stun::METHOD_CREATE_PERMISSION, stun::Class::Success, r.message.transaction);
    send(r, w.finish(r.key, r.message.has_fingerprint));
}

void TurnEngine::on_channel_bind(Request& r) {
    Allocation* a = allocation_for(r);
    if (!a) return;
    const std::optional<uint32_t> channel = r.message.u32(stun::ATTR_CHANNEL_NUMBER);
    // The channel number is the attribute's top 16 bits: 0x40000000 gives 0x4000. value_or(0)
    // keeps the shift defined when the attribute is missing, and !channel then refuses it.
    const auto number = static_cast<uint16_t>(channel.value_or(0) >> 16);
    if (!channel || number < stun::CHANNEL_MIN || number > stun::CHANNEL_MAX) return answer_error(r, 400);
    std::vector<sockaddr_in> peers;
    if (const int code = read_peers(r.message, peers)) return answer_error(r, code);
    // ChannelBind ties one number to one peer, so any other count is refused.
    if (peers.size() != 1) return answer_error(r, 400);
    const sockaddr_in& peer = peers.front();
    if (!a->peers.may_bind(number, peer, r.now)) return answer_error(r, 400);
    const in_addr ip[] = {peer.sin_addr};
    // Both room checks pass before anything changes, so a 508 leaves the peers as they were.
    if (!a->peers.room_for(ip, r.now) || !a->peers.channel_room(number, r.now)) return answer_error(r, 508);
    a->peers.bind(number, peer, r.now);
    // The binding also installs or refreshes the peer's permission, which every relay path checks.
    a->peers.permit(peer.sin_addr, r.now);
    stun::Writer w(stun::METHOD_CHANNEL_BIND, stun::Class::Success, r.message.transaction);
    send(r, w.finish(r.key, r.message.has_fingerprint));
}

void TurnEngine::on_send_indication(const stun::Message& m, const sockaddr_in& from, in_addr local, int64_t now) {
    // Indications get no answer, so every failure below drops the datagram silently.
    Allocation* a = find({from.sin_addr.s_addr, from.sin_port, local.s_addr}, now);
    if (!a) return;
    const auto peer = m.xor_address(stun::ATTR_XOR_PEER_ADDRESS);
    const stun::Attribute* data = m.find(stun::ATTR_DATA);
    if (!peer || !data || peer->family != stun::FAMILY_IPV4) return;
    const sockaddr_in to = peer->to_ipv4();
    // The permission implies the filter passed when it was given.
    if (!a->peers.permitted(to.sin_addr, now)) return;
    a->relay->send_to(data->value.data(), data->value.size(), to);
}

void TurnEngine::on_channel_data(std::span<const uint8_t> bytes, const sockaddr_in& from, in_addr local, int64_t now) {
    if (bytes.size() < stun::CHANNEL_HEADER_SIZE) return;
    // Bytes 0-1 hold the channel number and bytes 2-3 the payload length, both big-endian.
    const auto number = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    const size_t length = static_cast<size_t>(bytes[2] << 8 | bytes[3]);
    const size_t body = bytes.size() - stun::CHANNEL_HEADER_SIZE;
    // Padding to 4 is accepted, never needed on UDP.
    if (number > stun::CHANNEL_MAX || body < length || body > ((length + 3) & ~size_t{3})) return;
    Allocation* a = find({from.sin_addr.s_addr, from.sin_port, local.s_addr}, now);
    if (!a) return;
    const TurnPeers::Channel* c = a->peers.by_number(number, now);
    if (!c || !a->peers.permitted(c->peer.sin_addr, now)) return;
    // Only `length` bytes are sent, so any padding stays behind.
    a->relay->send_to(bytes.data() + stun::CHANNEL_HEADER_SIZE, length, c->peer);
}

void TurnEngine::relay_to_client(Allocation& a, int64_t now) {
    // The datagram is read CHANNEL_HEADER_SIZE bytes in, so a ChannelData
    // header goes in front without a copy.
    uint8_t* const start = buffer_.data();
    for (int n = 0; n < RELAY_BATCH; ++n) {
        sockaddr_in from{};
        // At most 65532 bytes fit after the header space, so the 16-bit length in the header
        // always holds the size.
        const int len = a.relay->recv_from(start + stun::CHANNEL_HEADER_SIZE,
                                           buffer_.size() - stun::CHANNEL_HEADER_SIZE, from);
        if (len < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            continue;  // too large (never relayed cut) or a passing error
        }
        // Datagrams from peers without a live permission are dropped.
        if (!a.peers.permitted(from.sin_addr, now)) continue;
        const auto size = static_cast<size_t>(len);
        constexpr size_t MAX_UDP_PAYLOAD = 65507;
        // A bound channel gets ChannelData: channel 0x4001 with 300 bytes gives the header 40 01
        // 01 2C.
        if (const TurnPeers::Channel* c = a.peers.by_peer(from, now)) {
            start[0] = static_cast<uint8_t>(c->number >> 8);
            start[1] = static_cast<uint8_t>(c->number);
            start[2] = static_cast<uint8_t>(size >> 8);
            start[3] = static_cast<uint8_t>(size);
            socket_.send_from(start, stun::CHANNEL_HEADER_SIZE + size, a.client, a.local);
            continue;
        }
        // A Data indication adds 36 bytes: one that no datagram can carry is dropped.
        if (size + 36 > MAX_UDP_PAYLOAD) continue;
        stun::Writer w(stun::METHOD_DATA, stun::Class::Indication, next_indication_id());
        w.add_xor_address(stun::ATTR_XOR_PEER_ADDRESS, stun::Address::from(from));
        w.add(stun::ATTR_DATA, {start + stun::CHANNEL_HEADER_SIZE, size});
        // Data indications are sent with no MESSAGE-INTEGRITY key and no FINGERPRINT.
        const std::vector<uint8_t> out = w.finish({}, false);
        socket_.send_from(out.data(), out.size(), a.client, a.local);
    }
}

stun::TransactionId TurnEngine::next_indication_id() {
    // Indications need distinct ids, not secret ones: a counter after a
    // random prefix made at start.
    stun::TransactionId id = indication_prefix_;
    ++indication_counter_;
    // The counter's 8 bytes go in host order from offset 4; the first four prefix bytes stay
    // random.
    std::memcpy(id.data() + 4, &indication_counter_, sizeof indication_counter_);
    return id;
}

}  // namespace orvane::server
