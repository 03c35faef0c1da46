// Peer-to-peer signalling and relay credentials against an in-process
// server: where the STUN/TURN port goes, what P2pConfig tells a client, the
// TURN answers with their refusals, the credential store's bound and expiry,
// and which signals are relayed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/protocol/p2p_records.h"
#include "server/social/dm_relay.h"
#include "server/voice/p2p_relay.h"
#include "server/voice/turn_credentials.h"
#include "tests/server/voice/stun_client.h"
#include "tests/support/live_server.h"
#include "tests/support/free_port.h"

namespace orvane::test {
namespace {

using server::P2pRelay;


// Drives the P2P relay, the P2pConfig sender and the TURN credential handler of a live in-process
// server through two members, alice and bob, whose sessions SetUp requires. The helpers call
// handlers directly on a member's server session and read the answer back as the next record on
// that member's client, so each helper returns exactly one reply. The relay is off until run_relay
// starts it with the changed config, so tests that expect STUN or TURN to answer call it first.
// The credential store is also tested on its own, without the server.
class P2pTest : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        alice = member("alice");
        bob = member("bob");
        ASSERT_NE(alice.session, nullptr);
        ASSERT_NE(bob.session, nullptr);
    }

    // The relay restarted on a free port with `relay` on or off.
    void run_relay(bool relay) {
        // start reads the port and the relay mode from the config, so both are set before it is
        // called.
        server.config.p2p_port = free_udp_port();
        server.config.p2p_relay = relay;
        ASSERT_TRUE(server.p2p_relay->start(server.config));
    }

    // The request_id is echoed back in the answer, which lets a test match each reply to its
    // request.
    P2pTurnCredentials turn(Peer& p, uint32_t request_id) {
        call(&OrvaneServer::handle_p2p_turn_request, *p.session, P2pTurnRequest{request_id});
        return next_record<P2pTurnCredentials>(*p.client, MessageType::P2pTurnCredentials);
    }

    // The record read reflects server.config at the moment of the call, so a test can change the
    // config and read it again.
    P2pConfig config_for(Peer& p) {
        server.send_p2p_config(*p.session);
        return next_record<P2pConfig>(*p.client, MessageType::P2pConfig);
    }

    Peer alice, bob;
};

TEST_F(P2pTest, PortComesFromTheSettings) {
    P2pRelay relay;
    server::ServerConfig c = server.config;
    const uint16_t free = free_udp_port();
    // With p2p_port -1 the relay takes the TCP port plus two, so setting tcp_port to free - 2
    // lands it on the free port: free 40002 gives TCP 40000 and relay 40002.
    c.tcp_port = static_cast<uint16_t>(free - 2);
    c.p2p_port = -1;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(relay.start(c));
    EXPECT_EQ(relay.port(), free) << "-1: the TCP port + 2";
    // The startup line names TURN only when the relay mode is on, so the expected text follows
    // c.p2p_relay.
    const std::string line = std::string(c.p2p_relay ? "[P2P] STUN and TURN relay" : "[P2P] STUN") +
                             " on UDP port " + std::to_string(free) + "\n";
    EXPECT_NE(testing::internal::GetCapturedStdout().find(line), std::string::npos);
    EXPECT_EQ(relay.answering_port(), free) << "the engine answers once started";

    struct Case {
        const char* what;
        int32_t port;
        bool enabled;
    };
    // The same relay, already started once, is started again under each refusing setting: the
    // failed start prints nothing, leaves port() at 0 rather than the earlier port, and issues no
    // credentials.
    for (const Case& k : {Case{"port 0", 0, true}, Case{"direct links off", free, false}}) {
        c.p2p_port = k.port;
        c.p2p_enabled = k.enabled;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(relay.start(c)) << k.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << k.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << k.what;
        EXPECT_EQ(relay.port(), 0) << k.what;
        std::string user, password;
        EXPECT_FALSE(relay.issue_credentials(1, user, password)) << k.what;
    }
}

TEST_F(P2pTest, ConfigTellsOnlyWhatAnswers) {
    auto& c = server.config;
    c.p2p_external_address = "203.0.113.7";
    c.p2p_public_stun_fallback = true;
    // Entries are trimmed of blanks and tabs, the empty ones are dropped and the turn: one is
    // dropped too, so only the two stun: URLs survive, in order.
    c.p2p_public_stun = " stun:a.example:3478 ,turn:b.example,,\tstun:c.example\t";
    P2pConfig got = config_for(alice);
    EXPECT_TRUE(got.enabled);
    EXPECT_TRUE(got.rendezvous_available) << "the trailing flag follows p2p_enabled";
    EXPECT_EQ(got.stun_urls, (std::vector<std::string>{"stun:a.example:3478", "stun:c.example"}));
    // The relay has not been started yet, so no port is offered.
    EXPECT_EQ(got.stun_port, 0);
    EXPECT_EQ(got.external_address, "") << "no service answers";

    std::string ten;
    for (int i = 0; i < 10; ++i) ten += (i ? "," : "") + std::string("stun:s") + std::to_string(i);
    // This gives eleven entries: the bare stun: and then s0 to s9. The list is cut at eight, which
    // keeps the bare one plus s0 to s6, so the last one kept is s6.
    c.p2p_public_stun = "stun:," + ten;
    got = config_for(alice);
    ASSERT_EQ(got.stun_urls.size(), 8u);
    EXPECT_EQ(got.stun_urls.front(), "stun:") << "a bare scheme is kept";
    EXPECT_EQ(got.stun_urls.back(), "stun:s6");

    // Starting the relay is what makes the port, relay_available and the external address appear.
    ASSERT_NO_FATAL_FAILURE(run_relay(true));
    got = config_for(alice);
    EXPECT_EQ(got.stun_port, server.p2p_relay->port());
    EXPECT_TRUE(got.relay_available);
    EXPECT_EQ(got.external_address, "203.0.113.7");

    // Turning direct links off clears every field, even while the relay is still running.
    c.p2p_enabled = false;
    got = config_for(alice);
    EXPECT_FALSE(got.enabled);
    EXPECT_FALSE(got.rendezvous_available);
    EXPECT_TRUE(got.stun_urls.empty());
    EXPECT_EQ(got.stun_port, 0);
    EXPECT_FALSE(got.relay_available);
    EXPECT_EQ(got.external_address, "");
}

TEST_F(P2pTest, TurnCredentialsOnlyWhileTheRelayAnswers) {
    // Having no relay at all and having a STUN-only relay give the same refusal text.
    const std::string refused = "This server does not relay direct links";
    EXPECT_EQ(turn(alice, 1).error, refused) << "no relay at all";
    ASSERT_NO_FATAL_FAILURE(run_relay(false));
    EXPECT_EQ(turn(alice, 2).error, refused) << "STUN only";

    ASSERT_NO_FATAL_FAILURE(run_relay(true));
    const std::regex user("mivra-[0-9a-f]{16}"), password("[0-9a-f]{32}");
    std::vector<std::string> names;
    // Six requests in a row all succeed and the seventh below is refused, so alice's burst allows
    // six.
    for (uint32_t i = 0; i < 6; ++i) {
        const P2pTurnCredentials got = turn(alice, 100 + i);
        EXPECT_EQ(got.request_id, 100 + i);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_TRUE(std::regex_match(got.username, user)) << got.username;
        EXPECT_TRUE(std::regex_match(got.password, password)) << got.password;
        // 21600 seconds is a six-hour lifetime.
        EXPECT_EQ(got.ttl_sec, 21600u);
        EXPECT_EQ(got.error, "");
        names.push_back(got.username);
    }
    EXPECT_NE(names[0], names[1]) << "fresh for every request";
    const P2pTurnCredentials seventh = turn(alice, 7);
    EXPECT_FALSE(seventh.ok);
    EXPECT_EQ(seventh.error, "Too many relay requests; wait a moment");
    EXPECT_EQ(seventh.username, "");

    // A full store refuses; bob's own bucket is untouched. Alice holds two:
    // each of her requests replaced her oldest.
    std::string u, p;
    // Starting at 2 adds MAX_LIVE - 2 entries, which together with alice's two fills the store
    // exactly; the streamed index names the first refusal if one comes early.
    for (size_t i = 2; i < server::TurnCredentials::MAX_LIVE; ++i)
        ASSERT_TRUE(server.p2p_relay->issue_credentials(static_cast<uint32_t>(100000 + i), u, p)) << i;
    const P2pTurnCredentials full = turn(bob, 8);
    EXPECT_FALSE(full.ok);
    // Bob is refused because the store is full, not because of his rate, and the two limits give
    // different texts.
    EXPECT_EQ(full.error, "The relay could not take another link");
    EXPECT_EQ(full.username, "");
    EXPECT_EQ(full.password, "");
}

TEST_F(P2pTest, AMemberAskingAsFastAsAllowedHoldsTwoRelays) {
    // With a cap of four, the two relays alice holds still leave room for bob's allocation at the
    // end.
    server.config.p2p_max_relays = 4;
    ASSERT_NO_FATAL_FAILURE(run_relay(true));
    // Alice spends her whole burst and tries two relays on every credential
    // as it comes: she never holds more than two. Each credential that
    // replaces the one holding them (the third, the fifth) closes those and
    // gets two; the others are refused.
    std::vector<int> codes;
    for (uint32_t i = 0; i < 6; ++i) {
        const P2pTurnCredentials got = turn(alice, i);
        ASSERT_TRUE(got.ok) << got.error;
        // Each Client is a new socket and so a new 5-tuple, closed again at the end of the
        // statement; allocate() fetches a nonce first and retries once on a stale one.
        for (int k = 0; k < 2; ++k)
            codes.push_back(Client(server.p2p_relay->port(), got.username, got.password).allocate().code());
    }
    // Answer::code turns the error attribute's class 4 and number 86 into 486.
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 486, 486, 0, 0, 486, 486, 0, 0, 486, 486}));
    const P2pTurnCredentials theirs = turn(bob, 9);
    ASSERT_TRUE(theirs.ok) << theirs.error;
    EXPECT_EQ(Client(server.p2p_relay->port(), theirs.username, theirs.password).allocate().code(), 0);
}

// The fourth argument of add is a lifetime added to the fifth, the current time: u0 lives from 0
// to 1000, so find sees it at 999 and no longer at 1000.
TEST_F(P2pTest, CredentialStoreExpiresAndStaysBounded) {
    server::TurnCredentials store;
    ASSERT_TRUE(store.add("u0", "p0", 2, 1000, 0));
    EXPECT_FALSE(store.add("u0", "other", 2, 1000, 0)) << "a taken name";
    const auto found = store.find("u0", 999);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->password, "p0");
    EXPECT_EQ(found->allocation_quota, 2);
    EXPECT_FALSE(store.find("u0", 1000).has_value()) << "expired";
    // Each u_i lives until 10 + 5000 = 5010, and because u0 still counts at time 10, the store is
    // full after the loop.
    for (size_t i = 1; i < server::TurnCredentials::MAX_LIVE; ++i)
        ASSERT_TRUE(store.add("u" + std::to_string(i), "p", 2, 5000, 10));
    EXPECT_FALSE(store.add("late", "p", 2, 5000, 10)) << "full";
    // At time 1000 u0 has expired, so its slot is reused; late lives until 6000.
    EXPECT_TRUE(store.add("late", "p", 2, 5000, 1000)) << "the first entry's expiry made room";
    EXPECT_EQ(store.live(1000), server::TurnCredentials::MAX_LIVE);
    // At 5010 every u_i has reached its end, and only late, which lasts until 6000, remains.
    EXPECT_EQ(store.live(5010), 1u);

    // A member's third replaces his oldest, even in a full store.
    for (size_t i = 1; i < server::TurnCredentials::MAX_LIVE - 2; ++i)
        ASSERT_TRUE(store.add("v" + std::to_string(i), "p", 2, 5000, 5010));
    ASSERT_TRUE(store.add("m1", "p", 2, 5000, 5010, 9));
    ASSERT_TRUE(store.add("m2", "p", 2, 5000, 5010, 9));
    EXPECT_FALSE(store.add("x", "p", 2, 5000, 5010)) << "full";
    ASSERT_TRUE(store.add("m3", "p", 2, 5000, 5010, 9));
    EXPECT_FALSE(store.find("m1", 5010).has_value()) << "replaced";
    EXPECT_EQ(store.find("m2", 5010)->member, 9u);
    EXPECT_TRUE(store.find("m3", 5010).has_value());
    EXPECT_EQ(store.live(5010), server::TurnCredentials::MAX_LIVE);
    // m2, m3 and the v entries end at 10010 and late ended at 6000, so nothing is live.
    EXPECT_EQ(store.live(10010), 0u) << "expiry keeps the member's list in step";
    // Had the expired m2 and m3 stayed on member 9's list, m5 would have replaced m4; finding m4
    // shows they were pruned.
    ASSERT_TRUE(store.add("m4", "p", 2, 5000, 10010, 9));
    ASSERT_TRUE(store.add("m5", "p", 2, 5000, 10010, 9));
    EXPECT_TRUE(store.find("m4", 10010).has_value());
}

TEST_F(P2pTest, SignalsReachOnlyAParticipantAsTheirRealSender) {
    Peer carol = member("carol");
    const uint32_t a = alice.session->user_id, b = bob.session->user_id, c = carol.session->user_id;
    // The conversation holds only alice and bob, so carol is the outsider in the cases below.
    const auto made = server.dm_relay->create_conversation(a, {b}, {});
    ASSERT_TRUE(made.success) << made.error;
    const uint64_t conv = made.conversation_id;
    // Clears the frames left by login and by the conversation's creation, so received sees only
    // signals.
    drain_all();
    auto send = [&](Peer& from, P2pSignal s) { call(&OrvaneServer::handle_p2p_signal, *from.session, s); };
    // Keeps only the P2pSignal records among the frames that came before a pong, so an empty
    // result means nothing was relayed.
    auto received = [&](Peer& p) { return decode_all<P2pSignal>(frames_before_pong(*p.client), MessageType::P2pSignal); };

    // Alice claims to be carol, and the server must stamp her real id.
    send(alice, P2pSignal{conv, c, b, 3, {9, 8, 7}});
    const auto got = received(bob);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].from_user_id, a) << "the forged sender is replaced";
    EXPECT_EQ(got[0].to_user_id, b);
    EXPECT_EQ(got[0].conversation_id, conv);
    EXPECT_EQ(got[0].kind, 3u);
    EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{9, 8, 7}));

    struct Case {
        const char* what;
        Peer* from;
        P2pSignal signal;
        std::function<void()> before = [] {};
    };
    // Each case runs its before step and then one send, and no peer may get anything; the last
    // case turns direct links off and leaves them off, so it stays last.
    const Case dropped[] = {
        {"to oneself", &alice, {conv, a, a, 1, {1}}},
        {"to user 0", &alice, {conv, a, 0, 1, {1}}},
        {"an empty payload", &alice, {conv, a, b, 1, {}}},
        {"to an outsider", &alice, {conv, a, c, 1, {1}}},
        {"from an outsider", &carol, {conv, c, b, 1, {1}}},
        {"direct links off", &alice, {conv, a, b, 1, {1}}, [&] { server.config.p2p_enabled = false; }},
    };
    for (const Case& k : dropped) {
        k.before();
        send(*k.from, k.signal);
        for (Peer* p : {&alice, &bob, &carol}) EXPECT_TRUE(received(*p).empty()) << k.what;
    }
}

}  // namespace
}  // namespace orvane::test
