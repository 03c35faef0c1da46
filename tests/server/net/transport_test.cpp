// The listener, TLS and frame cutting, driven over loopback from the test thread.
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "server/net/visitor_limits.h"
#include "tests/server/net/transport_harness.h"

using namespace orvane;
using namespace orvane::test;
using orvane::server::ClientSession;
using orvane::server::TcpConnection;

namespace {

constexpr size_t MiB = 1024 * 1024;

std::vector<uint8_t> frame(uint16_t type, size_t payload_len, uint8_t fill = 0xAB) {
    BinaryWriter w;
    std::vector<uint8_t> p(payload_len, fill);
    w.write_raw(p.data(), p.size());
    return build_packet(type, w);
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }

void echo_back(ClientSession& s, const Received& r) {
    BinaryWriter w;
    w.write_raw(r.payload.data(), r.payload.size());
    s.send_packet(build_packet(static_cast<uint16_t>(r.type + 1), w));
}

// A member whose socket has kernel room for a whole fat burst (root may pass
// the system's cap), so only a flush round's budget can hold its output back.
ClientSession* roomy_member(Harness& h, TestClient& reader) {
    ClientSession* s = h.connect_member(reader);
    const int room = 64 * MiB;
    if (s) setsockopt(s->connection->socket(), SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
    return s;
}

}  // namespace

TEST(Transport, TlsHandshakeGreetingAndEcho) {
    struct Case {
        const char* name;
        int max_version;
        int expect_version;
        std::string cipher_prefix;
    };
    const Case cases[] = {
        {"newest offered", 0, TLS1_3_VERSION, "TLS_"},
        {"TLS 1.2 only", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Harness h(true);
        h.on_frame = echo_back;
        TestClient c;
        auto opts = h.options();
        opts.max_tls_version = tc.max_version;
        const uint32_t id = h.connect(c, opts);
        ASSERT_EQ(id, 1u);
        EXPECT_EQ(c.tls_version(), tc.expect_version);
        EXPECT_EQ(c.cipher().rfind(tc.cipher_prefix, 0), 0u) << c.cipher();

        BinaryWriter w;
        w.write_string("hello");
        w.write_u64(42);
        ASSERT_TRUE(c.send_frame(0x0300, w, 0x1234));
        auto reply = c.await_frame(5000, 0x0301);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->payload, w.data());
        ASSERT_EQ(h.received.size(), 1u);
        EXPECT_EQ(h.received[0].protocol, 0x1234);
        EXPECT_TRUE(h.mgr.get_session(id)->connection->established());
    }
}

TEST(Transport, PlaintextListenerServesFrames) {
    Harness h(false);
    h.on_frame = echo_back;
    TestClient c;
    ASSERT_EQ(h.connect(c), 1u);
    EXPECT_EQ(c.tls_version(), 0);
    BinaryWriter w;
    w.write_u32(0xDEADBEEF);
    ASSERT_TRUE(c.send_frame(0x0200, w));
    auto reply = c.await_frame(5000, 0x0201);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->reader().read_u32(), 0xDEADBEEFu);
}

TEST(Transport, ClientsBelowTheTlsFloorAreDropped) {
    struct Case {
        const char* name;
        bool tls;
        int max_version;
    };
    const Case cases[] = {{"TLS 1.1 only", true, TLS1_1_VERSION}, {"plain TCP", false, 0}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Harness h(true);
        TestClient c;
        h.attach(c);
        TestClient::Options opts;
        opts.tls = tc.tls;
        opts.max_tls_version = tc.max_version;
        if (tc.tls) {
            // Refused at the first handshake step, at accept or in a later poll.
            EXPECT_FALSE(c.connect(h.mgr.port(), opts));
        } else {
            ASSERT_TRUE(c.connect(h.mgr.port(), opts));
            ASSERT_TRUE(h.pump_until([&] { return h.mgr.session_count() == 1; }));
            c.send_raw(frame(0x0100, 16));
            EXPECT_TRUE(c.await_close());
        }
        EXPECT_TRUE(h.pump_until([&] { return h.mgr.session_count() == 0; }));
        EXPECT_TRUE(h.received.empty());
        // Counted for the accept summary; it never carried a frame, so nothing to undo.
        EXPECT_EQ(h.mgr.accept_gate().failed_handshakes(), 1u);
        EXPECT_TRUE(h.disconnected.empty());
    }
}

TEST(Transport, FrameSplitAcrossReadsIsCutOnlyWhenComplete) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        Harness h(tls);
        TestClient c;
        const uint32_t id = h.connect(c);
        ASSERT_NE(id, 0u);
        const TcpConnection& conn = *h.mgr.get_session(id)->connection;

        // A zero-length frame, then a 5-byte one, one byte per send.
        std::vector<uint8_t> stream = frame(0x0301, 0);
        append(stream, frame(0x0302, 5, 0x5A));
        for (size_t i = 0; i < stream.size(); ++i) {
            ASSERT_TRUE(c.send_raw(&stream[i], 1));
            const size_t have = i + 1;
            const size_t frames = (have >= 8 ? 1 : 0) + (have >= 21 ? 1 : 0);
            const size_t partial = have < 8 ? have : (have < 21 ? have - 8 : 0);
            ASSERT_TRUE(h.pump_until([&] { return h.received.size() == frames && conn.unconsumed_bytes() == partial; }))
                << "after byte " << have;
        }
        EXPECT_EQ(h.received[0].type, 0x0301);
        EXPECT_TRUE(h.received[0].payload.empty());
        EXPECT_EQ(h.received[1].type, 0x0302);
        EXPECT_EQ(h.received[1].payload, std::vector<uint8_t>(5, 0x5A));
    }
}

TEST(Transport, ManyFramesInOneSendArriveInOrder) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        Harness h(tls);
        TestClient c;
        ASSERT_NE(h.connect(c), 0u);
        std::vector<uint8_t> burst;
        for (int i = 0; i < 300; ++i) append(burst, frame(static_cast<uint16_t>(0x0400 + i), i % 40, static_cast<uint8_t>(i)));
        ASSERT_TRUE(c.send_raw(burst));
        ASSERT_TRUE(h.pump_until([&] { return h.received.size() == 300; }));
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(h.received[i].type, 0x0400 + i);
            ASSERT_EQ(h.received[i].payload, std::vector<uint8_t>(i % 40, static_cast<uint8_t>(i)));
        }
    }
}

TEST(Transport, PayloadOfSixteenMebibytesIsTheLargestAccepted) {
    Harness h(true);
    h.keep_payloads = false;
    TestClient fits;
    const uint32_t ok_id = h.connect(fits);
    h.log_in(ok_id);
    ASSERT_TRUE(fits.send_raw(frame(0x0500, 16777216)));
    ASSERT_TRUE(h.pump_until([&] { return h.received.size() == 1; }));
    EXPECT_EQ(h.received[0].payload.size(), 16777216u);

    // One byte more closes the connection on the header alone.
    TestClient over;
    const uint32_t bad_id = h.connect(over);
    h.log_in(bad_id);
    BinaryWriter header;
    header.write_u32(16777217);
    header.write_u16(0x0500);
    header.write_u16(PROTOCOL_VERSION);
    ASSERT_TRUE(over.send_raw(header.data()));
    EXPECT_TRUE(over.await_close());
    EXPECT_TRUE(h.was_disconnected(bad_id));
    EXPECT_FALSE(h.was_disconnected(ok_id));
    EXPECT_EQ(h.received.size(), 1u);
}

// The sender runs on its own thread and writes as fast as the socket takes
// it, while the test thread serves: far more than 32 MiB of valid frames must
// all be delivered without tripping the unconsumed-input bound.
TEST(Transport, FastValidSenderIsNotClosedByTheInputBound) {
    Harness h(true);
    h.keep_payloads = false;
    TestClient c;
    ASSERT_NE(h.connect_member(c), nullptr);
    c.set_pump(nullptr);

    constexpr int kFrames = 64;  // twice the bound
    std::vector<uint8_t> burst;
    for (int i = 0; i < kFrames; ++i) append(burst, frame(0x0600, MiB));
    bool sent = false;
    std::thread sender([&] { sent = c.send_raw(burst, 60000); });
    const bool all = h.pump_until([&] { return h.received.size() == kFrames || !h.disconnected.empty(); }, 60000);
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(all);
    EXPECT_EQ(h.received.size(), static_cast<size_t>(kFrames));
    EXPECT_TRUE(h.disconnected.empty());
}

TEST(Transport, OneTlsFlushSendsEveryRecordTheSocketTakes) {
    // TLS takes at most one 16 KiB record per write; a flush that stopped
    // there left the rest of a pass's output waiting for the next pass.
    Harness h(true);
    TestClient c;
    ClientSession* s = h.connect_member(c);
    ASSERT_NE(s, nullptr);
    s->send_packet(frame(0x0700, 60 * 1024));
    h.mgr.flush_all();
    EXPECT_EQ(s->connection->unsent_bytes(), 0u);
    c.set_pump({});  // no further pass: only what that one flush sent can arrive
    auto got = c.await_frame(5000, 0x0700);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, std::vector<uint8_t>(60 * 1024, 0xAB));
}

// Output beyond what the socket takes leaves as the peer reads it: the wait
// ends when the socket has room again, not at its time-out (five seconds
// here, so a missed wake-up runs past the deadline).
TEST(Transport, OutputBeyondTheSocketLeavesAsThePeerReads) {
    Harness h(true);
    TestClient c;
    ClientSession* s = h.connect_member(c);
    ASSERT_NE(s, nullptr);
    c.set_pump(nullptr);
    // A small send buffer: the output leaves over many passes.
    const int small = 32 * 1024;
    ASSERT_EQ(setsockopt(s->connection->socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    constexpr int kFrames = 8;
    for (int i = 0; i < kFrames; ++i) s->send_packet(frame(0x0700, MiB));
    h.mgr.flush_all();
    ASSERT_GT(s->connection->unsent_bytes(), 0u);  // the socket took only a part

    int got = 0;
    std::thread reader([&] {
        while (got < kFrames && c.await_frame(20000, 0x0700)) ++got;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s->connection->unsent_bytes() > 0 && std::chrono::steady_clock::now() < deadline) h.pump(5000);
    reader.join();
    EXPECT_EQ(s->connection->unsent_bytes(), 0u);
    EXPECT_EQ(got, kFrames);
}

// A fat burst to one member leaves over several passes, each flush round
// within its budget, while another member's small frame leaves in the first;
// every byte arrives, in order.
TEST(Transport, AFatBurstLeavesOverSeveralPassesWhileASmallFrameLeavesAtOnce) {
    constexpr size_t round = server::ConnectionManager::FLUSH_BYTES_PER_ROUND;
    Harness h(true);
    TestClient fat_reader, other;
    ClientSession* fat = roomy_member(h, fat_reader);
    ClientSession* small = h.connect_member(other);
    ASSERT_NE(fat, nullptr);
    ASSERT_NE(small, nullptr);
    constexpr int kFrames = 4;
    constexpr size_t payload = round / 2;
    for (int i = 0; i < kFrames; ++i) fat->send_packet(frame(0x0700, payload, static_cast<uint8_t>(i)));
    small->send_packet(frame(0x0701, 64));
    const size_t queued = fat->connection->unsent_bytes();
    h.mgr.flush_all();
    EXPECT_LE(queued - fat->connection->unsent_bytes(), round);
    EXPECT_GT(fat->connection->unsent_bytes(), 0u);
    EXPECT_EQ(small->connection->unsent_bytes(), 0u);
    other.set_pump({});  // no further pass: only that first one could send it
    EXPECT_TRUE(other.await_frame(5000, 0x0701));

    fat_reader.set_pump(nullptr);
    std::vector<int> fills;
    std::thread reader([&] {
        for (int i = 0; i < kFrames; ++i) {
            auto f = fat_reader.await_frame(20000, 0x0700);
            if (!f) return;
            const bool whole = f->payload.size() == payload &&
                               std::all_of(f->payload.begin(), f->payload.end(),
                                           [&](uint8_t b) { return b == f->payload[0]; });
            fills.push_back(whole ? f->payload[0] : -1);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fat->connection->unsent_bytes() > 0 && std::chrono::steady_clock::now() < deadline) h.pump();
    reader.join();
    EXPECT_EQ(fat->connection->unsent_bytes(), 0u);
    EXPECT_EQ(fills, (std::vector<int>{0, 1, 2, 3}));
}

// A round within its budget leaves whole, however unevenly its bytes are
// spread over the connections: shares hold output back only over the budget.
TEST(Transport, ARoundWithinItsBudgetLeavesInOnePass) {
    constexpr size_t round = server::ConnectionManager::FLUSH_BYTES_PER_ROUND;
    constexpr size_t payload = round / 2 + MiB;  // more than an even half of the round
    Harness h(true);
    TestClient big_reader, other;
    ClientSession* big = roomy_member(h, big_reader);
    ClientSession* small = h.connect_member(other);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    big->send_packet(frame(0x0700, payload));
    small->send_packet(frame(0x0701, 64));
    h.mgr.flush_all();
    EXPECT_EQ(big->connection->unsent_bytes(), 0u);
    EXPECT_EQ(small->connection->unsent_bytes(), 0u);
    big_reader.set_pump({});  // no further pass: that one had to send it all
    const auto f = big_reader.await_frame(10000, 0x0700);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload, std::vector<uint8_t>(payload, 0xAB));
}

// A member whose request was answered while a fat burst is queued to
// everyone gets its burst and the answer in the same flush, ahead of the
// others' even shares: its ping does not wait for the whole burst.
TEST(Transport, AnAnswerQueuedBehindAFatBurstLeavesInTheNextRound) {
    constexpr size_t kMembers = 6;
    constexpr size_t payload = 3 * MiB;  // 18 MiB in all: more than two rounds
    Harness h(true);
    h.on_frame = echo_back;
    std::vector<TestClient> clients(kMembers);
    std::vector<ClientSession*> members;
    for (TestClient& c : clients) {
        members.push_back(h.connect_member(c));
        ASSERT_NE(members.back(), nullptr);
        const int room = 64 * static_cast<int>(MiB);  // only the round's budget holds the burst back
        setsockopt(members.back()->connection->socket(), SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
    }
    TestClient& asker = clients[0];
    ClientSession* answered = members[0];
    BinaryWriter ping;
    ping.write_u32(7);
    ASSERT_TRUE(asker.send_frame(0x0300, ping));
    const auto burst = std::make_shared<const std::vector<uint8_t>>(frame(0x0700, payload));
    for (ClientSession* m : members) m->connection->queue_send(burst);

    h.pump();  // reads the ping, queues its echo and flushes one round
    EXPECT_EQ(answered->connection->unsent_bytes(), 0u);
    for (size_t i = 1; i < kMembers; ++i) EXPECT_GT(members[i]->connection->unsent_bytes(), 0u) << i;
    asker.set_pump({});  // no further pass: that one had to send it all
    const auto first = asker.await_frame(10000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, 0x0700);
    EXPECT_EQ(first->payload.size(), payload);
    const auto echo = asker.await_frame(5000);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->type, 0x0301);
}

TEST(Transport, SessionWhoseOutputWouldPassTheBoundIsClosed) {
    Harness h(true);
    TestClient c;
    ClientSession* s = h.connect_member(c);
    ASSERT_NE(s, nullptr);
    const uint32_t id = s->id;

    const auto big = frame(0x0700, 12 * MiB);
    s->send_packet(big);
    s->send_packet(big);
    EXPECT_EQ(s->connection->unsent_bytes(), 2 * big.size());
    EXPECT_FALSE(s->connection->failed());
    s->send_packet(big);  // 36 MiB would be unsent
    EXPECT_TRUE(s->connection->failed());

    EXPECT_TRUE(c.await_close(10000));
    EXPECT_TRUE(h.was_disconnected(id));
    EXPECT_EQ(h.mgr.session_count(), 0u);
}

TEST(Transport, PeerVanishingMidWriteOnlyDropsItsSession) {
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        TestClient gone;
        TestClient stays;
        // The server must protect itself: the test client's own setting is undone.
        std::signal(SIGPIPE, SIG_DFL);
        Harness h(tls);
        h.on_frame = echo_back;
        const uint32_t gone_id = h.connect(gone);
        h.log_in(gone_id);
        ASSERT_NE(h.connect(stays), 0u);

        ClientSession* s = h.mgr.get_session(gone_id);
        const auto big = frame(0x0800, 24 * MiB);
        s->send_packet(big);
        ASSERT_TRUE(h.pump_until([&] { return s->connection->unsent_bytes() < big.size(); }));
        gone.abort();
        for (int i = 0; i < 5; ++i) h.mgr.flush_all();  // writes into the reset connection
        ASSERT_TRUE(h.pump_until([&] { return h.was_disconnected(gone_id); }));

        BinaryWriter w;
        w.write_u8(1);
        ASSERT_TRUE(stays.send_frame(0x0900, w));
        EXPECT_TRUE(stays.await_frame(5000, 0x0901));
    }
}

std::vector<uint8_t> header_only(uint16_t type, uint32_t announced) {
    BinaryWriter h;
    h.write_u32(announced);
    h.write_u16(type);
    h.write_u16(PROTOCOL_VERSION);
    return h.data();
}

TEST(Transport, VisitorsAreHeldToTheLargestVisitorRecordUntilLogin) {
    using server::VISITOR_MAX_PAYLOAD;
    using server::VISITOR_MAX_UNSENT;
    Harness h(true);
    h.keep_payloads = false;

    TestClient fits;
    const uint32_t fits_id = h.connect(fits);
    ASSERT_TRUE(fits.send_raw(frame(0x0100, VISITOR_MAX_PAYLOAD)));
    ASSERT_TRUE(h.pump_until([&] { return h.received.size() == 1; }));
    EXPECT_EQ(h.received[0].payload.size(), VISITOR_MAX_PAYLOAD);

    // One byte more closes the connection on the header alone.
    TestClient over;
    const uint32_t over_id = h.connect(over);
    ASSERT_TRUE(over.send_raw(header_only(0x0100, VISITOR_MAX_PAYLOAD + 1)));
    EXPECT_TRUE(over.await_close());
    EXPECT_TRUE(h.was_disconnected(over_id));

    // Output held for a visitor is bounded the same way.
    TestClient deaf;
    const uint32_t deaf_id = h.connect(deaf);
    ClientSession* visitor = h.mgr.get_session(deaf_id);
    ASSERT_NE(visitor, nullptr);
    visitor->send_packet(frame(0x0101, VISITOR_MAX_UNSENT));
    EXPECT_TRUE(visitor->connection->failed());

    // After login the member limits hold, in and out.
    h.log_in(fits_id);
    ClientSession* member = h.mgr.get_session(fits_id);
    ASSERT_NE(member, nullptr);
    ASSERT_TRUE(fits.send_raw(frame(0x0300, 4 * MiB)));
    ASSERT_TRUE(h.pump_until([&] { return h.received.size() == 2; }));
    member->send_packet(frame(0x0301, 4 * MiB));
    EXPECT_FALSE(member->connection->failed());
    EXPECT_TRUE(fits.await_frame(10000, 0x0301));
    EXPECT_FALSE(h.was_disconnected(fits_id));
}

TEST(Transport, RepliesQueuedBeforeAnOversizedHeaderStillLeave) {
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        Harness h(tls);
        h.on_frame = echo_back;
        TestClient c;
        const uint32_t id = h.connect(c);
        std::vector<uint8_t> bytes = frame(0x0610, 8, 0x11);
        append(bytes, header_only(0x0610, 0xFFFFFFFF));
        ASSERT_TRUE(c.send_raw(bytes));
        auto reply = c.await_frame(5000, 0x0611);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->payload, std::vector<uint8_t>(8, 0x11));
        EXPECT_TRUE(c.await_close());
        EXPECT_TRUE(h.was_disconnected(id));
    }
}

// A burst of a thousand frames is served a bounded share per pass, in order,
// while another session's single frame is served alongside it.
TEST(Transport, FloodIsServedInBoundedSharesWhileOthersAreServed) {
    Harness h(false);
    TestClient flooder;
    TestClient bystander;
    const uint32_t flood_id = h.connect(flooder);
    const uint32_t other_id = h.connect(bystander);
    flooder.set_pump(nullptr);
    bystander.set_pump(nullptr);

    constexpr int kFrames = 1000;
    std::vector<uint8_t> burst;
    for (int i = 0; i < kFrames; ++i) {
        BinaryWriter w;
        w.write_u32(static_cast<uint32_t>(i));
        append(burst, build_packet(0x0C00, w));
    }
    ASSERT_TRUE(flooder.send_raw(burst));
    ASSERT_TRUE(bystander.send_frame(0x0610, BinaryWriter{}));

    auto count_from = [&](uint32_t id) {
        return std::count_if(h.received.begin(), h.received.end(), [id](const Received& r) { return r.session_id == id; });
    };
    int passes = 0;
    ASSERT_TRUE(h.pump_until([&] {
        ++passes;
        return count_from(other_id) == 1;
    }));
    EXPECT_LE(count_from(flood_id), static_cast<long>(passes) * server::ConnectionManager::MAX_FRAMES_PER_PASS);

    ASSERT_TRUE(h.pump_until([&] { return count_from(flood_id) == kFrames; }));
    uint32_t next = 0;
    for (const Received& r : h.received) {
        if (r.session_id != flood_id) continue;
        ASSERT_EQ(BinaryReader(r.payload).read_u32(), next);
        ++next;
    }
}
