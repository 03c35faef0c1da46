// The TURN relay's data paths on loopback with real UDP and a clock the test
// moves: permissions and Send/Data indications, channel bindings and
// ChannelData both ways, what is dropped, expiry, the channel-number rules,
// the peer cap and the peer filter. Every peer lives in 127.0.0.0/8.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "server/voice/turn_relay.h"
#include "server/voice/turn_server.h"
#include "tests/server/voice/stun_client.h"

namespace orvane::test {
namespace {

// Payloads are compared as byte vectors.
std::vector<uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The port is in host order and ip is dotted text.
sockaddr_in address(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// An XOR-PEER-ADDRESS value as a client writes it, under transaction `id`.
std::vector<uint8_t> xor_peer(const sockaddr_in& peer, const stun::TransactionId& id) {
    // Method and class are irrelevant here; the XOR encoding depends on the transaction id, so the
    // request that carries this value must use the same id.
    stun::Writer w(stun::METHOD_BINDING, stun::Class::Request, id);
    w.add_xor_address(stun::ATTR_XOR_PEER_ADDRESS, stun::Address::from(peer));
    const std::vector<uint8_t> b = w.finish({}, false);
    // Skipping 24 bytes drops the 20-byte header and the 4-byte attribute header, leaving only the
    // 8-byte IPv4 value; with no key and no fingerprint there is nothing after it.
    return {b.begin() + 24, b.end()};
}

// A peer on its own UDP socket at `ip`.
class Peer {
public:
    // Binding port 0 lets the kernel choose; getsockname then writes the chosen port back into
    // addr_.
    explicit Peer(const char* ip) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        addr_ = address(ip, 0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
        socklen_t len = sizeof addr_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len);
    }
    ~Peer() { ::close(fd_); }
    const sockaddr_in& addr() const { return addr_; }
    void send_to(const sockaddr_in& to, const std::vector<uint8_t>& b) {
        ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The next datagram and its source; empty when none came in time.
    std::vector<uint8_t> receive(sockaddr_in* from = nullptr, int timeout_ms = 2000) {
        // poll with a timeout turns an absent datagram into an empty result instead of blocking.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return {};
        // 65,536 bytes is enough for any UDP datagram; the buffer is cut to the received size.
        std::vector<uint8_t> b(65536);
        sockaddr_in f{};
        socklen_t len = sizeof f;
        const ssize_t n = ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&f), &len);
        // An error yields an empty vector, the same as a timeout.
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (from) *from = f;
        return b;
    }

private:
    int fd_ = -1;
    sockaddr_in addr_{};
};

// ChannelData is a big-endian channel number and data length, then the data, then `padding` zero
// bytes that the length excludes; channel_data(0x4001, "pad", 1) gives 40 01 00 03 'p' 'a' 'd' 00.
std::vector<uint8_t> channel_data(uint16_t number, const std::vector<uint8_t>& data, size_t padding = 0) {
    std::vector<uint8_t> b(4 + data.size() + padding, 0);
    b[0] = static_cast<uint8_t>(number >> 8);
    b[1] = static_cast<uint8_t>(number);
    b[2] = static_cast<uint8_t>(data.size() >> 8);
    b[3] = static_cast<uint8_t>(data.size());
    for (size_t i = 0; i < data.size(); ++i) b[4 + i] = data[i];
    return b;
}

// Every test begins with one allocation held by mivra-a, whose relay address is kept in relayed_.
class TurnRelayTest : public ::testing::Test {
protected:
    // allow_private false turns on the peer filter, so loopback peers are refused with 403.
    void start(bool allow_private) {
        server::TurnServerConfig c;
        c.max_allocations = 8;
        c.realm = "mivra";
        c.allow_private = allow_private;
        c.clock = [clock = clock_] { return clock->load(); };
        testing::internal::CaptureStdout();
        server_ = server::TurnServer::create(c);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(server_, nullptr);
        ASSERT_TRUE(server_->add_credentials("mivra-a", "pw", 2, 21600000));
        client_ = std::make_unique<Client>(server_->port(), "mivra-a", "pw");
        // A 3600 s lifetime keeps the allocation alive through the ten- and fifteen-minute
        // advances below.
        const Answer a = client_->allocate({{stun::ATTR_LIFETIME, be32(3600)}});
        ASSERT_EQ(a.code(), 0);
        relayed_ = a.address(stun::ATTR_XOR_RELAYED_ADDRESS)->to_ipv4();
    }
    void advance(int64_t ms) { clock_->fetch_add(ms); }

    // Every XOR-PEER-ADDRESS is encoded with the request's own transaction id so the server
    // decodes each peer correctly.
    int permit(const std::vector<sockaddr_in>& peers) {
        const stun::TransactionId id = fresh_id();
        Attrs attrs;
        for (const auto& p : peers) attrs.push_back({stun::ATTR_XOR_PEER_ADDRESS, xor_peer(p, id)});
        return client_->signed_ask(stun::METHOD_CREATE_PERMISSION, attrs, id).code();
    }
    // CHANNEL-NUMBER holds the number in its top 16 bits with 16 reserved zero bits, so 0x4001 is
    // sent as 40 01 00 00.
    int bind(uint16_t number, const sockaddr_in& peer) {
        const stun::TransactionId id = fresh_id();
        return client_
            ->signed_ask(stun::METHOD_CHANNEL_BIND,
                         {{stun::ATTR_CHANNEL_NUMBER, be32(uint32_t{number} << 16)},
                          {stun::ATTR_XOR_PEER_ADDRESS, xor_peer(peer, id)}},
                         id)
            .code();
    }
    // A Send indication gets no reply, so its effect can only be seen at the peer.
    void send_indication(const sockaddr_in& peer, const std::vector<uint8_t>& data) {
        const stun::TransactionId id = fresh_id();
        stun::Writer w(stun::METHOD_SEND, stun::Class::Indication, id);
        w.add(stun::ATTR_XOR_PEER_ADDRESS, xor_peer(peer, id));
        w.add(stun::ATTR_DATA, data);
        client_->send(w.finish({}, false));
    }
    std::shared_ptr<std::atomic<int64_t>> clock_ = std::make_shared<std::atomic<int64_t>>(7'000'000);
    std::unique_ptr<server::TurnServer> server_;
    std::unique_ptr<Client> client_;
    sockaddr_in relayed_{};
};

TEST_F(TurnRelayTest, PermissionsCarryIndicationsBothWays) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    Peer p("127.0.0.1"), stranger("127.0.0.2");
    // Both directions are tried before any permission exists.
    send_indication(p.addr(), text_bytes("early"));
    p.send_to(relayed_, text_bytes("early"));
    EXPECT_TRUE(p.receive(nullptr, 200).empty()) << "no permission yet: nothing leaves";
    EXPECT_EQ(client_->receive(200).bytes.size(), 0u) << "and nothing comes in";

    ASSERT_EQ(permit({p.addr()}), 0);
    send_indication(p.addr(), text_bytes("ping"));
    sockaddr_in from{};
    EXPECT_EQ(p.receive(&from), text_bytes("ping"));
    EXPECT_EQ(from.sin_port, relayed_.sin_port) << "sent from the relay socket";

    p.send_to(relayed_, text_bytes("pong"));
    const Answer data = client_->receive();
    const auto m = data.message();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->method, stun::METHOD_DATA);
    EXPECT_EQ(m->cls, stun::Class::Indication);
    // The Data indication names the sending peer, here by its port.
    EXPECT_EQ(m->xor_address(stun::ATTR_XOR_PEER_ADDRESS)->port, ntohs(p.addr().sin_port));
    EXPECT_EQ(data.text(stun::ATTR_DATA), "pong");

    stranger.send_to(relayed_, text_bytes("let me in"));
    EXPECT_EQ(client_->receive(200).bytes.size(), 0u) << "an IP without permission is dropped";

    // Five minutes on, the permission is gone both ways.
    advance(300 * 1000);
    send_indication(p.addr(), text_bytes("late"));
    EXPECT_TRUE(p.receive(nullptr, 200).empty());
    p.send_to(relayed_, text_bytes("late"));
    EXPECT_EQ(client_->receive(200).bytes.size(), 0u);
}

TEST_F(TurnRelayTest, ChannelsCarryChannelDataBothWays) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    Peer p("127.0.0.1");
    // No CreatePermission precedes this; the peer's datagram still gets through once the channel
    // is bound.
    ASSERT_EQ(bind(0x4001, p.addr()), 0);
    p.send_to(relayed_, text_bytes("abc"));
    // Three data bytes give a seven-byte datagram, not rounded up to eight.
    EXPECT_EQ(client_->receive().bytes, channel_data(0x4001, text_bytes("abc"))) << "no padding on UDP";

    client_->send(channel_data(0x4001, text_bytes("hello")));
    EXPECT_EQ(p.receive(), text_bytes("hello"));
    client_->send(channel_data(0x4001, text_bytes("pad"), 1));
    EXPECT_EQ(p.receive(), text_bytes("pad")) << "padding is accepted";

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The length field claims nine bytes while only four follow.
    std::vector<uint8_t> long_claim = channel_data(0x4001, text_bytes("abcd"));
    long_claim[3] = 9;
    for (const Case& k : {Case{"an unbound channel", channel_data(0x4002, text_bytes("x"))},
                          Case{"a length past the datagram", long_claim},
                          Case{"padding past 4", channel_data(0x4001, text_bytes("abcd"), 4)}}) {
        client_->send(k.bytes);
        EXPECT_TRUE(p.receive(nullptr, 200).empty()) << k.what;
    }
    // Another client on the same server is a different 5-tuple, which does not own the channel.
    Client other(server_->port());
    other.send(channel_data(0x4001, text_bytes("spoof")));
    EXPECT_TRUE(p.receive(nullptr, 200).empty()) << "ChannelData from another 5-tuple";

    // Ten minutes on, the binding is gone and the number cools down for five.
    advance(600 * 1000);
    client_->send(channel_data(0x4001, text_bytes("late")));
    EXPECT_TRUE(p.receive(nullptr, 200).empty());
    Peer q("127.0.0.1");
    EXPECT_EQ(bind(0x4001, q.addr()), 400) << "the number is still cooling down";
    advance(300 * 1000);
    EXPECT_EQ(bind(0x4001, q.addr()), 0);
}

TEST_F(TurnRelayTest, ChannelNumbersAndPeersFollowTheRules) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    Peer p("127.0.0.1"), q("127.0.0.1");
    ASSERT_EQ(bind(0x4000, p.addr()), 0);
    struct Case {
        const char* what;
        uint16_t number;
        const sockaddr_in& peer;
        int code;
    };
    // The cases run in order and build on each other: the refused 0x7FFF-to-p leaves 0x7FFF free,
    // so q can take it last, leaving two bindings held.
    for (const Case& k : {Case{"below the range", 0x3FFF, q.addr(), 400}, Case{"above the range", 0x8000, q.addr(), 400},
                          Case{"a bound number to another peer", 0x4000, q.addr(), 400},
                          Case{"a bound peer on another number", 0x7FFF, p.addr(), 400},
                          Case{"the same pair again refreshes", 0x4000, p.addr(), 0},
                          Case{"the top of the range", 0x7FFF, q.addr(), 0}})
        EXPECT_EQ(bind(k.number, k.peer), k.code) << k.what;

    // 64 bindings at most; two are held.
    for (uint16_t i = 0; i < 62; ++i) ASSERT_EQ(bind(static_cast<uint16_t>(0x5000 + i), address("127.0.0.1", 20000 + i)), 0);
    // Two held plus 62 added make 64, so this 65th is refused.
    EXPECT_EQ(bind(0x6000, address("127.0.0.1", 30000)), 508) << "the 65th binding";
    EXPECT_EQ(bind(0x5000, address("127.0.0.1", 20000)), 0) << "a held one is refreshed";

    // A CHANNEL-NUMBER of 0x4010 with no XOR-PEER-ADDRESS.
    EXPECT_EQ(client_->signed_ask(stun::METHOD_CHANNEL_BIND, {{stun::ATTR_CHANNEL_NUMBER, be32(0x40100000)}}).code(),
              400)
        << "no peer";
    const stun::TransactionId id = fresh_id();
    // 20 zero bytes with the IPv6 family at offset 1: the 4-byte family and port header plus a
    // 16-byte address; refused with 443.
    std::vector<uint8_t> v6(20, 0);
    v6[1] = stun::FAMILY_IPV6;
    EXPECT_EQ(client_->signed_ask(stun::METHOD_CREATE_PERMISSION, {{stun::ATTR_XOR_PEER_ADDRESS, v6}}, id).code(), 443);

    // Sixteen peers at most (127.0.0.1 is held already, from the bindings).
    std::vector<sockaddr_in> many;
    for (int i = 2; i <= 15; ++i) many.push_back(address(("127.0.0." + std::to_string(i)).c_str(), 9));
    EXPECT_EQ(permit(many), 0) << "several peers in one request";
    EXPECT_EQ(permit({address("127.0.0.16", 9), address("127.0.0.17", 9)}), 508) << "the 17th peer";
    EXPECT_EQ(permit({address("127.0.0.3", 10)}), 0) << "a held IP is refreshed, whatever the port";
    EXPECT_EQ(permit({address("127.0.0.16", 9)}), 0) << "the 16th fits; the refused request added nothing";
}

TEST_F(TurnRelayTest, ThePeerFilterRefusesWhatTheSwitchDoesNotAdmit) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    std::string own = "127.0.0.1";
    // Picks a non-loopback address of this host if there is one (the last found); otherwise own
    // stays 127.0.0.1.
    for (const in_addr a : server::interface_addresses()) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) own = text;
    }
    for (const char* ip : {"127.0.0.1", "10.0.0.1", "169.254.1.1", "224.0.0.1", "100.64.0.1", own.c_str()})
        EXPECT_EQ(permit({address(ip, 9)}), 403) << ip;
    Peer p("127.0.0.1");
    // ChannelBind is refused too, so channel 0x4000 stays unbound and the ChannelData below has no
    // channel.
    EXPECT_EQ(bind(0x4000, p.addr()), 403);
    send_indication(p.addr(), text_bytes("nothing"));
    client_->send(channel_data(0x4000, text_bytes("nothing")));
    EXPECT_TRUE(p.receive(nullptr, 300).empty()) << "no datagram leaves for a refused peer";

    // The rule itself (nothing is sent to these).
    const std::vector<in_addr> own_list = server::interface_addresses();
    struct Case {
        const char* ip;
        bool off, on;
    };
    for (const Case& k : {Case{"8.8.8.8", true, true}, Case{"127.0.0.1", false, true}, Case{"192.168.1.5", false, true},
                          Case{"172.16.0.1", false, true}, Case{"169.254.1.1", false, true},
                          Case{"100.64.0.1", false, false}, Case{"224.0.0.1", false, false},
                          Case{"255.255.255.255", false, false}, Case{"0.0.0.0", false, false}}) {
        // Port 0 is irrelevant; only the address is checked.
        const in_addr a = address(k.ip, 0).sin_addr;
        EXPECT_EQ(server::peer_allowed(a, own_list, false), k.off) << k.ip;
        EXPECT_EQ(server::peer_allowed(a, own_list, true), k.on) << k.ip;
    }
}

}  // namespace
}  // namespace orvane::test
