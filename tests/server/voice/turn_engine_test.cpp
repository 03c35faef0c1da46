// The STUN/TURN engine on loopback over real UDP, with a clock the test
// moves: Binding from anyone, the long-term credential checks in their
// order, the Allocate refusals and successes, Refresh, and expiry freeing
// relay ports and credentials.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/voice/turn_server.h"
#include "tests/server/voice/stun_client.h"

namespace orvane::test {
namespace {

namespace stun = server::stun;

// Starting value of the test-driven clock, in the same milliseconds that advance() adds; every
// expiry below is measured from it.
constexpr int64_t kStart = 5'000'000;

// True when `port` can be bound on every address now (the engine let it go).
bool port_free(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves sin_addr as INADDR_ANY, so the bind fails if any socket still
    // holds this UDP port on any local address.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The result is taken before close so the probe socket does not itself keep the port
    // afterwards.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Each test builds its own TurnServer whose only notion of time is the shared atomic clock, so
// expiries happen exactly when the test calls advance().
class TurnEngineTest : public ::testing::Test {
protected:
    // Passing lo == hi narrows the relay range to a single port, which RelayPortsComeFromTheRange
    // uses to run the range out with one allocation.
    void start(int max_allocations, uint16_t lo = 0, uint16_t hi = 0) {
        server::TurnServerConfig c;
        c.max_allocations = max_allocations;
        c.relay_port_min = lo;
        c.relay_port_max = hi;
        c.realm = "mivra";
        // The lambda copies the shared_ptr, so the clock stays valid for as long as the server
        // keeps the function, whatever the fixture's destruction order.
        c.clock = [clock = clock_] { return clock->load(); };
        // Whatever create prints is captured and thrown away; GetCapturedStdout runs before the
        // ASSERT so the capture always ends, even when create returns null.
        testing::internal::CaptureStdout();
        server_ = server::TurnServer::create(c);
        testing::internal::GetCapturedStdout();
        // A fatal assertion here only returns from start, which is why every caller wraps start in
        // ASSERT_NO_FATAL_FAILURE to stop the test itself.
        ASSERT_NE(server_, nullptr);
    }
    // fetch_add keeps the update atomic against the engine thread reading the clock.
    void advance(int64_t ms) { clock_->fetch_add(ms); }
    // The password is always the user name plus "-pw", the same rule client() uses; the default
    // lifetime is 21,600,000 ms, six hours, and the 2 matches the two-per-user limit the allocate
    // tests reach with 486.
    void add_user(const std::string& user, int64_t lifetime_ms = 21600000, uint32_t member = 0) {
        ASSERT_TRUE(server_->add_credentials(user, user + "-pw", 2, lifetime_ms, member));
    }
    // Each Client is its own 5-tuple; an empty user gives an unauthenticated client, enough for
    // Binding.
    Client client(const std::string& user = "") { return Client(server_->port(), user, user + "-pw"); }
    // A Binding round trip: the engine has handled everything sent before.
    void settle() {
        // A separate Client keeps this reply off the sockets the test reads from; the tests also
        // use this round trip after advance() so the engine runs its expiry sweep before they look
        // at counts.
        Client c(server_->port());
        ASSERT_EQ(c.ask(c.bare(stun::METHOD_BINDING, {})).code(), 0);
    }

    std::shared_ptr<std::atomic<int64_t>> clock_ = std::make_shared<std::atomic<int64_t>>(kStart);
    std::unique_ptr<server::TurnServer> server_;
};

TEST_F(TurnEngineTest, BindingAnswersAnyoneWithTheirAddress) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    Client c = client();
    const stun::TransactionId id = fresh_id();
    // 0x8055 lies in the comprehension-optional range (0x8000 and up), so it must not trigger a
    // 420.
    Answer a = c.ask(c.bare(stun::METHOD_BINDING, {{0x8055, {1, 2, 3}}}, id));
    ASSERT_EQ(a.code(), 0) << "an unknown optional attribute is ignored";
    EXPECT_EQ(a.message()->transaction, id);
    EXPECT_TRUE(a.message()->has_fingerprint);
    const auto mapped = a.address(stun::ATTR_XOR_MAPPED_ADDRESS);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->port, c.port());
    EXPECT_EQ(mapped->to_ipv4().sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // The fourth argument false builds the request without FINGERPRINT.
    a = c.ask(c.bare(stun::METHOD_BINDING, {}, fresh_id(), false));
    ASSERT_EQ(a.code(), 0);
    EXPECT_FALSE(a.message()->has_fingerprint) << "FINGERPRINT only when the request had one";

    // 0x7777 and 0x0003 are both below 0x8000, so comprehension-required; the 420 lists each as
    // two big-endian bytes, in request order.
    a = c.ask(c.bare(stun::METHOD_BINDING, {{0x7777, {}}, {0x0003, {0, 0, 0, 0}}}));
    ASSERT_EQ(a.code(), 420);
    const auto refused = a.message();
    const auto* list = refused->find(stun::ATTR_UNKNOWN_ATTRIBUTES);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(list->value.begin(), list->value.end()),
              (std::vector<uint8_t>{0x77, 0x77, 0x00, 0x03}));

    // Indications, answers and malformed datagrams get nothing back, and the
    // engine goes on answering.
    stun::Writer ind(stun::METHOD_BINDING, stun::Class::Indication, fresh_id());
    c.send(ind.finish({}, true));
    std::vector<uint8_t> bad = c.bare(stun::METHOD_BINDING, {});
    // Byte 4 starts the magic cookie, so flipping one bit there makes the datagram not STUN at
    // all.
    bad[4] ^= 1;
    c.send(bad);
    // Two bytes, shorter than the 20-byte STUN header.
    c.send({0x00, 0x01});
    // A code of -1 means nothing arrived within 200 ms: none of the three datagrams drew a reply.
    EXPECT_EQ(c.receive(200).code(), -1);
    EXPECT_EQ(c.ask(c.bare(stun::METHOD_BINDING, {})).code(), 0);
}

TEST_F(TurnEngineTest, LongTermCredentialsAreCheckedInOrder) {
    ASSERT_NO_FATAL_FAILURE(start(8));
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-a"));
    Client c = client("mivra-a");
    // 17 is the IP protocol number for UDP; the other three bytes are reserved zeros.
    const Attrs udp = {{stun::ATTR_REQUESTED_TRANSPORT, {17, 0, 0, 0}}};

    // The first Allocate carries no integrity, and the 401 hands back the REALM and NONCE the
    // client must echo.
    Answer a = c.ask(c.bare(stun::METHOD_ALLOCATE, udp));
    ASSERT_EQ(a.code(), 401) << "no integrity";
    EXPECT_EQ(a.text(stun::ATTR_REALM), "mivra");
    const std::string nonce = a.text(stun::ATTR_NONCE);
    EXPECT_FALSE(nonce.empty());

    {  // integrity without USERNAME
        // Built by hand so REALM, NONCE and integrity are all present and only USERNAME is
        // missing, which gets 400 rather than 401.
        stun::Writer w(stun::METHOD_ALLOCATE, stun::Class::Request, fresh_id());
        w.add(stun::ATTR_REQUESTED_TRANSPORT, udp[0].second);
        w.add_text(stun::ATTR_REALM, "mivra");
        w.add_text(stun::ATTR_NONCE, nonce);
        EXPECT_EQ(c.ask(w.finish(c.key(), false)).code(), 400);
    }

    struct Case {
        const char* what;
        std::string user, password, nonce;
        int code;
    };
    std::string forged = nonce;
    // Swapping the last character between '0' and '1' always changes it, so the forged nonce
    // differs from the real one at the same length.
    forged.back() = forged.back() == '0' ? '1' : '0';
    for (const Case& k : {Case{"a forged nonce", "mivra-a", "mivra-a-pw", forged, 438},
                          Case{"an unknown user", "mivra-b", "mivra-a-pw", nonce, 401},
                          Case{"a wrong password", "mivra-a", "wrong", nonce, 401}}) {
        // Every case gets its own client and 5-tuple, so nothing from c's exchanges carries over.
        Client x(server_->port(), k.user, k.password);
        x.set_nonce(k.nonce);
        EXPECT_EQ(x.ask(x.signed_request(stun::METHOD_ALLOCATE, udp)).code(), k.code) << k.what;
    }

    c.set_nonce(nonce);
    a = c.allocate({{stun::ATTR_LIFETIME, be32(3600)}});
    ASSERT_EQ(a.code(), 0);
    // The success is signed with the same long-term key the request used.
    EXPECT_TRUE(stun::integrity_matches(a.bytes, *a.message(), c.key())) << "successes carry integrity";

    // Another user on the same 5-tuple: wrong credentials.
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-b"));
    // Same 5-tuple, other credentials: Refresh and even a new Allocate both get 441 because the
    // allocation here belongs to mivra-a, not 437 for the Allocate.
    c.use("mivra-b", "mivra-b-pw");
    EXPECT_EQ(c.signed_ask(stun::METHOD_REFRESH, {}).code(), 441);
    EXPECT_EQ(c.allocate().code(), 441);
    c.use("mivra-a", "mivra-a-pw");

    // Ten minutes later the nonce is stale: 438 with a new one, which works.
    advance(10 * 60 * 1000 + 1);
    a = c.ask(c.signed_request(stun::METHOD_REFRESH, {}));
    ASSERT_EQ(a.code(), 438);
    const std::string renewed = a.text(stun::ATTR_NONCE);
    EXPECT_NE(renewed, nonce);
    c.set_nonce(renewed);
    // The refresh with the renewed nonce succeeds, so the stale nonce did not cost the allocation.
    EXPECT_EQ(c.signed_ask(stun::METHOD_REFRESH, {}).code(), 0);
}

TEST_F(TurnEngineTest, AllocateRefusesWhatItCannotGive) {
    ASSERT_NO_FATAL_FAILURE(start(3));
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-a"));
    Client c = client("mivra-a");
    struct Case {
        const char* what;
        Attrs attrs;
        int code;
    };
    const std::vector<uint8_t> udp = {17, 0, 0, 0};
    // Each refusal maps to its own code: TCP (protocol 6) 442, DONT-FRAGMENT 420, EVEN-PORT with
    // the R bit (0x80) or a RESERVATION-TOKEN 508, family 2 (IPv6) 440.
    const std::vector<Case> cases = {
        {"no REQUESTED-TRANSPORT", {}, 400},
        {"TCP", {{stun::ATTR_REQUESTED_TRANSPORT, {6, 0, 0, 0}}}, 442},
        {"DONT-FRAGMENT", {{stun::ATTR_REQUESTED_TRANSPORT, udp}, {stun::ATTR_DONT_FRAGMENT, {}}}, 420},
        {"a reserved pair (R set)", {{stun::ATTR_REQUESTED_TRANSPORT, udp}, {stun::ATTR_EVEN_PORT, {0x80}}}, 508},
        {"a reservation token",
         {{stun::ATTR_REQUESTED_TRANSPORT, udp}, {stun::ATTR_RESERVATION_TOKEN, {1, 2, 3, 4, 5, 6, 7, 8}}},
         508},
        {"IPv6", {{stun::ATTR_REQUESTED_TRANSPORT, udp}, {stun::ATTR_REQUESTED_ADDRESS_FAMILY, {2, 0, 0, 0}}}, 440},
    };
    for (const Case& k : cases) EXPECT_EQ(c.signed_ask(stun::METHOD_ALLOCATE, k.attrs).code(), k.code) << k.what;
    EXPECT_EQ(server_->allocations(), 0u) << "refusals change nothing";

    // What turnutils_uclient asks for: LIFETIME 777, an even port, IPv4.
    const stun::TransactionId id = fresh_id();
    // The request is built once with a fixed transaction id so the exact same bytes can be sent
    // twice.
    const std::vector<uint8_t> request = c.signed_request(stun::METHOD_ALLOCATE,
                                                          {{stun::ATTR_REQUESTED_TRANSPORT, udp},
                                                           {stun::ATTR_LIFETIME, be32(777)},
                                                           {stun::ATTR_EVEN_PORT, {0x00}},
                                                           {stun::ATTR_REQUESTED_ADDRESS_FAMILY, {1, 0, 0, 0}}},
                                                          id);
    const Answer first = c.ask(request);
    ASSERT_EQ(first.code(), 0) << first.text(stun::ATTR_ERROR_CODE);
    EXPECT_EQ(first.u32(stun::ATTR_LIFETIME), 777u);
    const auto relayed = first.address(stun::ATTR_XOR_RELAYED_ADDRESS);
    ASSERT_TRUE(relayed);
    // EVEN-PORT with R clear still yields an even relay port.
    EXPECT_EQ(relayed->port % 2, 0) << relayed->port;
    EXPECT_EQ(relayed->to_ipv4().sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << "the address the request reached";
    EXPECT_FALSE(port_free(relayed->port)) << "the relay socket holds its port";
    EXPECT_EQ(first.address(stun::ATTR_XOR_MAPPED_ADDRESS)->port, c.port());

    // Identical bytes back, not 437: the engine replays its stored answer for a repeated
    // transaction.
    EXPECT_EQ(c.ask(request).bytes, first.bytes) << "a retransmission gets its first answer again";
    // allocate() uses a new transaction id, so this is a genuine second Allocate on c's 5-tuple.
    EXPECT_EQ(c.allocate().code(), 437) << "a second allocation on the same 5-tuple";

    // Two per user; three in all.
    Client c2 = client("mivra-a"), c3 = client("mivra-a");
    // c and c2 use mivra-a's two allocations, so c3 gets 486; b1 then makes three, equal to
    // max_allocations, so b2 gets 508 although mivra-b still has room.
    EXPECT_EQ(c2.allocate().code(), 0);
    EXPECT_EQ(c3.allocate().code(), 486);
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-b"));
    Client b1 = client("mivra-b"), b2 = client("mivra-b");
    EXPECT_EQ(b1.allocate().code(), 0);
    EXPECT_EQ(b2.allocate().code(), 508) << "at capacity";
    EXPECT_EQ(server_->allocations(), 3u);
}

TEST_F(TurnEngineTest, StunOnlyRefusesEveryAllocate) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-a"));
    Client c = client("mivra-a");
    // With max_allocations 0 the server answers Binding only; Allocate is refused with 508 even
    // under valid credentials.
    EXPECT_EQ(c.allocate().code(), 508);
}

TEST_F(TurnEngineTest, RelayPortsComeFromTheRange) {
    const uint16_t only = free_udp_port();
    ASSERT_NO_FATAL_FAILURE(start(4, only, only));
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-a"));
    Client c1 = client("mivra-a"), c2 = client("mivra-a");
    const Answer a = c1.allocate();
    ASSERT_EQ(a.code(), 0);
    EXPECT_EQ(a.address(stun::ATTR_XOR_RELAYED_ADDRESS)->port, only);
    // c2 is another 5-tuple of the same user, still under the per-user limit, so the 508 comes
    // from the one-port range alone.
    EXPECT_EQ(c2.allocate().code(), 508) << "no port left in the range";
}

TEST_F(TurnEngineTest, RefreshAndExpiryFreeTheRelayPort) {
    ASSERT_NO_FATAL_FAILURE(start(4));
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-a"));
    Client c = client("mivra-a");
    EXPECT_EQ(c.signed_ask(stun::METHOD_REFRESH, {}).code(), 437) << "no allocation yet";

    Answer a = c.allocate();
    ASSERT_EQ(a.code(), 0);
    EXPECT_EQ(a.u32(stun::ATTR_LIFETIME), 600u) << "absent: 600 s";
    const uint16_t port = a.address(stun::ATTR_XOR_RELAYED_ADDRESS)->port;
    struct Case {
        uint32_t asked;
        uint32_t granted;
    };
    // Asked lifetimes are clamped to 600..3600 s: 5000 falls to 3600, 100 rises to 600, 1200 is
    // granted as asked.
    for (const Case& k : {Case{5000, 3600}, Case{100, 600}, Case{1200, 1200}}) {
        a = c.signed_ask(stun::METHOD_REFRESH, {{stun::ATTR_LIFETIME, be32(k.asked)}});
        ASSERT_EQ(a.code(), 0) << k.asked;
        EXPECT_EQ(a.u32(stun::ATTR_LIFETIME), k.granted) << k.asked;
        EXPECT_TRUE(stun::integrity_matches(a.bytes, *a.message(), c.key()));
    }
    // LIFETIME 0 deletes at once and the answer reports 0.
    a = c.signed_ask(stun::METHOD_REFRESH, {{stun::ATTR_LIFETIME, be32(0)}});
    ASSERT_EQ(a.code(), 0);
    EXPECT_EQ(a.u32(stun::ATTR_LIFETIME), 0u);
    EXPECT_EQ(server_->allocations(), 0u);
    EXPECT_TRUE(port_free(port)) << "0 deletes and closes the relay socket";
    EXPECT_EQ(c.signed_ask(stun::METHOD_REFRESH, {}).code(), 437);

    // An allocation left alone is swept once its lifetime (600 s) is over.
    a = c.allocate();
    ASSERT_EQ(a.code(), 0);
    const uint16_t second = a.address(stun::ATTR_XOR_RELAYED_ADDRESS)->port;
    // The second allocation starts at the current clock with 600 s; at 599 s it survives a sweep,
    // and at exactly 600 s it is gone.
    advance(599 * 1000);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(server_->allocations(), 1u);
    advance(1000);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(server_->allocations(), 0u);
    EXPECT_TRUE(port_free(second));
}

TEST_F(TurnEngineTest, AnExpiredCredentialNoLongerAuthenticates) {
    ASSERT_NO_FATAL_FAILURE(start(4));
    // The credential lives 60,000 ms from the current clock.
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-a", 60'000));
    Client c = client("mivra-a");
    Client later = client("mivra-a");
    EXPECT_EQ(c.allocate().code(), 0);
    advance(60'000);
    // At exactly 60 s the credential has expired, so a new 5-tuple using it gets 401.
    EXPECT_EQ(later.allocate().code(), 401);
    ASSERT_NO_FATAL_FAILURE(settle());
    // live(now) counts credentials still valid at that time.
    EXPECT_EQ(server_->credentials().live(clock_->load()), 0u);
}

TEST_F(TurnEngineTest, AMemberHoldsTwoAllocationsAcrossHisCredentials) {
    ASSERT_NO_FATAL_FAILURE(start(16));
    // Both credentials carry member 7, so the two-allocation limit is counted over the member, not
    // per credential.
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-a1", 21600000, 7));
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-a2", 21600000, 7));
    Client a1 = client("mivra-a1"), a2 = client("mivra-a2"), a2b = client("mivra-a2");
    ASSERT_EQ(a1.allocate().code(), 0);
    ASSERT_EQ(a2.allocate().code(), 0);
    EXPECT_EQ(a2b.allocate().code(), 486) << "the credential has room, the member has none";
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-b", 21600000, 8));
    Client b = client("mivra-b");
    // Member 8 has its own count; the relay's total (3 of 16) is separate.
    EXPECT_EQ(b.allocate().code(), 0) << "the member's count is not the relay's";
    EXPECT_EQ(server_->allocations(), 3u);

    // a1's allocation, left alone, counts until its lifetime ends (a2's is
    // kept alive): then the member has room again.
    advance(599 * 1000);
    // At 599 s only a2's allocation is refreshed; a1's and b's reach 600 s at the next advance and
    // the sweep ends them, leaving the member one allocation.
    EXPECT_EQ(a2.signed_ask(stun::METHOD_REFRESH, {}).code(), 0);
    advance(1000);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(server_->allocations(), 1u) << "a1 and b ended";
    EXPECT_EQ(a2b.allocate().code(), 0);
    Client a2c = client("mivra-a2");
    // a2's refreshed allocation and a2b's new one fill member 7 again, so a2c gets 486.
    EXPECT_EQ(a2c.allocate().code(), 486);
}

// A replaced credential can no longer refresh or release its allocations,
// so they close: at the member's next Allocate, or at the next sweep.
TEST_F(TurnEngineTest, AReplacedCredentialsAllocationsClose) {
    ASSERT_NO_FATAL_FAILURE(start(16));
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-c1", 21600000, 7));
    Client c1a = client("mivra-c1"), c1b = client("mivra-c1");
    Answer first = c1a.allocate(), second = c1b.allocate();
    ASSERT_EQ(first.code(), 0);
    ASSERT_EQ(second.code(), 0);
    const uint16_t p1 = first.address(stun::ATTR_XOR_RELAYED_ADDRESS)->port;
    const uint16_t p2 = second.address(stun::ATTR_XOR_RELAYED_ADDRESS)->port;
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-c2", 21600000, 7));
    // The member's third credential pushes out the oldest, c1; c2 stays valid.
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-c3", 21600000, 7));  // replaces c1
    EXPECT_EQ(c1a.signed_ask(stun::METHOD_REFRESH, {}).code(), 401) << "replaced";

    Client c3 = client("mivra-c3");
    // c3's Allocate first closes c1's two allocations, so member 7 has room and both their relay
    // ports are released.
    EXPECT_EQ(c3.allocate().code(), 0) << "c1's allocations no longer count";
    EXPECT_EQ(server_->allocations(), 1u);
    EXPECT_TRUE(port_free(p1));
    EXPECT_TRUE(port_free(p2));

    // With no Allocate to come, the sweep closes them.
    Client c2 = client("mivra-c2");
    first = c2.allocate();
    ASSERT_EQ(first.code(), 0);
    const uint16_t p3 = first.address(stun::ATTR_XOR_RELAYED_ADDRESS)->port;
    ASSERT_NO_FATAL_FAILURE(add_user("mivra-c4", 21600000, 7));  // replaces c2
    // Advancing one full sweep interval and settling runs the sweep, which closes c2's allocation
    // once c4 has replaced c2.
    advance(server::TurnEngine::SWEEP_INTERVAL_MS);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(server_->allocations(), 1u) << "c3's is left";
    EXPECT_TRUE(port_free(p3));
    Client c4 = client("mivra-c4");
    // Member 7 now holds c3's and c4's allocations, two in all.
    EXPECT_EQ(c4.allocate().code(), 0);
}

// A credential replaced at the very moment an Allocate under it has passed
// its checks (the store driven directly, from the engine's thread): the
// allocation it makes closes at the next sweep, and the member's count is
// released with it.
TEST(TurnEngineRace, ACredentialReplacedWhileAllocatingClosesAtTheNextSweep) {
    auto clock = std::make_shared<std::atomic<int64_t>>(kStart);
    // The engine is run on a bare socket on an ephemeral port, with its own credential store, so
    // the test can reach the store directly.
    server::UdpSocket socket;
    ASSERT_TRUE(socket.bind(0, false));
    ASSERT_TRUE(socket.report_local_address());
    server::TurnCredentials credentials;
    auto add = [&](const std::string& user) {
        // Every credential here belongs to member 7 and lives six hours from the current clock.
        return credentials.add(user, user + "-pw", 2, 21600000, clock->load(), 7);
    };
    ASSERT_TRUE(add("mivra-r1"));
    ASSERT_TRUE(add("mivra-r2"));
    std::atomic<bool> replaced{false};
    server::TurnEngineSettings settings;
    settings.max_allocations = 16;
    settings.clock = [clock] { return clock->load(); };
    // The hook runs once an Allocate has passed its checks; exchange makes it add mivra-r3 only on
    // the first call, so r2's and r3's own Allocates change no credentials.
    settings.allocate_authenticated = [&] {
        if (!replaced.exchange(true)) {
            EXPECT_TRUE(add("mivra-r3"));  // the member's third replaces r1
        }
    };
    server::TurnEngine engine(socket, credentials, std::move(settings));
    engine.start();
    const uint16_t port = socket.local_port();

    Client r1(port, "mivra-r1", "mivra-r1-pw");
    EXPECT_EQ(r1.allocate().code(), 0) << "its checks passed before the replacement";
    EXPECT_TRUE(replaced.load());
    // Even a LIFETIME 0 Refresh is refused, so r1's allocation cannot be deleted by its owner.
    EXPECT_EQ(r1.signed_ask(stun::METHOD_REFRESH, {{stun::ATTR_LIFETIME, be32(0)}}).code(), 401)
        << "it cannot be released";

    // One sweep interval on, the probe's Binding lets the sweep run before the count is read.
    clock->fetch_add(server::TurnEngine::SWEEP_INTERVAL_MS);
    Client probe(port);
    ASSERT_EQ(probe.ask(probe.bare(stun::METHOD_BINDING, {})).code(), 0);  // the sweep runs first
    EXPECT_EQ(engine.allocations(), 0u);
    // Left open, it would count against the member until it expired.
    Client r2(port, "mivra-r2", "mivra-r2-pw"), r3(port, "mivra-r3", "mivra-r3-pw");
    // r2 and r3 both fit only because the sweep released r1's allocation from member 7's count of
    // two.
    EXPECT_EQ(r2.allocate().code(), 0);
    EXPECT_EQ(r3.allocate().code(), 0);
    // The engine is stopped explicitly while the locals its hook captures by reference are still
    // in scope.
    engine.stop();
}

}  // namespace
}  // namespace orvane::test
