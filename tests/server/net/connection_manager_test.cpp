// Session life cycle, caps and indexes of the ConnectionManager over loopback.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "common/work_pool.h"

#include "tests/server/net/transport_harness.h"

using namespace orvane;
using namespace orvane::test;
using orvane::server::ClientSession;

namespace {

SessionToken token_of(uint8_t b) {
    SessionToken t;
    t.bytes.fill(b);
    return t;
}

// Fills the session table with visitors from one address, ids 1 to 500.
void fill_table(Harness& h, std::vector<std::unique_ptr<TestClient>>& clients) {
    h.mgr.max_per_ip = 1000;
    h.mgr.max_accepts_per_second = 1000;
    for (size_t i = 0; i < server::ConnectionManager::MAX_SESSIONS; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_NE(h.connect(*clients.back()), 0u) << "client " << i;
    }
}

}  // namespace

TEST(ConnectionManager, SessionIdsStartAtOneAndAreNeverReused) {
    Harness h(true);
    TestClient first[3];
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(h.connect(first[i]), i + 1);
    for (auto& c : first) c.close();
    ASSERT_TRUE(h.pump_until([&] { return h.mgr.session_count() == 0; }));
    EXPECT_EQ(h.disconnected.size(), 3u);

    TestClient next;
    EXPECT_EQ(h.connect(next), 4u);
}

TEST(ConnectionManager, PerAddressCapRefusesOnlyThatAddress) {
    Harness h(false);
    h.mgr.max_per_ip = 3;
    TestClient same[3];
    for (auto& c : same) ASSERT_NE(h.connect(c), 0u);

    TestClient refused;
    h.attach(refused);
    ASSERT_TRUE(refused.connect(h.mgr.port(), h.options()));
    EXPECT_TRUE(refused.await_close());
    EXPECT_EQ(h.mgr.session_count(), 3u);

    TestClient elsewhere;
    auto opts = h.options();
    opts.source_address = "127.0.0.2";
    EXPECT_EQ(h.connect(elsewhere, opts), 4u);
    EXPECT_EQ(h.mgr.count_sessions_from_ip(htonl(INADDR_LOOPBACK)), 3u);
}

TEST(ConnectionManager, TotalCapCountsClosingSessionsUntilReaped) {
    Harness h(false);
    std::vector<std::unique_ptr<TestClient>> clients;
    fill_table(h, clients);
    if (HasFatalFailure()) return;
    // Each has sent a frame, so none gives its place while young.
    for (ClientSession* s : h.mgr.get_all_sessions()) s->version_checked = true;
    TestClient refused;
    h.attach(refused);
    ASSERT_TRUE(refused.connect(h.mgr.port(), h.options()));
    EXPECT_TRUE(refused.await_close());
    EXPECT_EQ(h.mgr.session_count(), 500u);

    // Removed but not yet reaped: the slot is still taken.
    h.mgr.remove_session(1);
    TestClient early;
    ASSERT_TRUE(early.connect(h.mgr.port(), h.options()));  // no pump: only the kernel accepts
    h.mgr.accept_pending();
    EXPECT_TRUE(early.await_close());
    EXPECT_EQ(h.mgr.session_count(), 500u);

    TestClient after_reap;
    h.pump();
    EXPECT_NE(h.connect(after_reap), 0u);
    EXPECT_EQ(h.mgr.session_count(), 500u);
}

// With the table full, a new connection takes the place of the oldest
// visitor that has sent nothing; a young visitor that has sent its first
// frame (a login on its way) and a member keep theirs.
TEST(ConnectionManager, FullTableDropsTheOldestSilentVisitorFirst) {
    Harness h(false);
    std::vector<std::unique_ptr<TestClient>> clients;
    fill_table(h, clients);
    if (HasFatalFailure()) return;
    h.log_in(1);
    h.mgr.get_session(2)->version_checked = true;  // has spoken
    TestClient newcomer;
    const uint32_t id = h.connect(newcomer);
    EXPECT_NE(id, 0u);
    EXPECT_NE(h.mgr.get_session(1), nullptr);
    EXPECT_NE(h.mgr.get_session(2), nullptr);
    EXPECT_EQ(h.mgr.get_session(3), nullptr);  // the oldest silent one
    EXPECT_TRUE(clients[2]->await_close());
    // With every visitor young and spoken no place is given (the total cap's test).
}

// A burst of waiting connections is taken a share per call, so one pass
// cannot spend itself on accepting.
TEST(ConnectionManager, AcceptsAShareOfTheWaitingConnectionsPerCall) {
    Harness h(false);
    h.mgr.max_per_ip = 1000;
    h.mgr.max_accepts_per_second = 1000;
    constexpr int waiting = server::ConnectionManager::MAX_ACCEPTS_PER_CALL * 2 + 3;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < waiting; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(clients.back()->connect(h.mgr.port(), h.options()));  // only the kernel accepts
    }
    h.mgr.accept_pending();
    EXPECT_EQ(h.mgr.session_count(), static_cast<size_t>(server::ConnectionManager::MAX_ACCEPTS_PER_CALL));
    ASSERT_TRUE(h.pump_until([&] { return h.mgr.session_count() == static_cast<size_t>(waiting); }));
}

TEST(ConnectionManager, HandlerRemovingItsSessionStopsDispatchAndFlushesTheLastNotice) {
    constexpr uint16_t KICK = 0x0900, NOTICE = 0x06FF;
    Harness h(true);
    h.on_frame = [&](ClientSession& s, const Received& r) {
        if (r.type != KICK) return;
        BinaryWriter w;
        w.write_string("bye");
        s.send_packet(build_packet(NOTICE, w));
        h.mgr.remove_session(s.id);
        h.mgr.remove_session(s.id);  // a second removal is harmless
    };
    TestClient c;
    ASSERT_NE(h.connect(c), 0u);
    std::vector<uint8_t> burst;
    for (uint16_t type : {KICK, uint16_t(0x0901), uint16_t(0x0902)}) {
        auto f = build_packet(type, BinaryWriter{});
        burst.insert(burst.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(c.send_raw(burst));
    ASSERT_TRUE(h.pump_until([&] { return !h.received.empty(); }));
    EXPECT_EQ(h.received.size(), 1u);
    EXPECT_EQ(h.mgr.session_count(), 0u);  // reaped at the end of the same poll
    EXPECT_TRUE(h.disconnected.empty());   // the handler's removal is not a dead connection

    auto notice = c.await_frame(5000, NOTICE);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->reader().read_string(), "bye");
    EXPECT_TRUE(c.await_close());
}

TEST(ConnectionManager, IndexesFollowLoginAndRemoval) {
    Harness h(false);
    TestClient a, b;
    const uint32_t ida = h.connect(a), idb = h.connect(b);
    ClientSession* sa = h.mgr.get_session(ida);
    ClientSession* sb = h.mgr.get_session(idb);
    for (auto [s, t] : {std::pair{sa, token_of(1)}, std::pair{sb, token_of(2)}}) {
        s->authenticated = true;
        s->user_id = 7;
        s->token = t;
        h.mgr.register_token(t, s->id);
        h.mgr.register_token(t, s->id);
    }
    EXPECT_EQ(h.mgr.user_session_ids(7), (std::vector<uint32_t>{ida, idb}));
    EXPECT_EQ(h.mgr.get_session_by_token(token_of(2)), sb);
    h.mgr.mark_has_downloads(ida);
    h.mgr.mark_has_downloads(ida);
    EXPECT_EQ(h.mgr.download_sessions().size(), 1u);

    h.mgr.remove_session(ida);
    EXPECT_EQ(h.mgr.get_session(ida), nullptr);
    EXPECT_EQ(h.mgr.get_session_by_token(token_of(1)), nullptr);
    EXPECT_EQ(h.mgr.user_session_ids(7), std::vector<uint32_t>{idb});
    EXPECT_TRUE(h.mgr.download_sessions().empty());
    EXPECT_EQ(h.mgr.get_all_sessions(), std::vector<ClientSession*>{sb});
    EXPECT_EQ(h.mgr.session_count(), 2u);  // still valid until the reap

    h.pump();
    EXPECT_EQ(h.mgr.session_count(), 1u);
    EXPECT_TRUE(a.await_close());
    h.mgr.remove_session(idb);
    EXPECT_EQ(h.mgr.user_session_ids(7), std::vector<uint32_t>{});
}

// Finished pool work ends the main loop's wait at once instead of after the
// poll time-out, and its completion is there to drain when the wait returns.
TEST(ConnectionManager, FinishedPoolWorkEndsTheWait) {
    Harness h(false);
    WorkPool pool(1, 4, [&h] { h.mgr.wake(); });
    constexpr int LONG_WAIT_MS = 5000;
    for (int round = 0; round < 3; ++round) {
        bool completed = false;
        // Round 0 finishes before the wait starts, the others during it.
        const int sleep_ms = round == 0 ? 0 : 5;
        ASSERT_TRUE(pool.submit([sleep_ms] { std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms)); },
                                [&completed] { completed = true; }));
        if (round == 0) pool.wait_idle();
        const auto start = std::chrono::steady_clock::now();
        // A wake that arrived before the wait (the job may finish first) counts too.
        while (pool.in_flight() > 0 && !completed) {
            h.pump(LONG_WAIT_MS);
            pool.drain();
            ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(LONG_WAIT_MS));
        }
        EXPECT_TRUE(completed);
    }
    // With nothing finished the wait still lasts its time-out.
    const auto start = std::chrono::steady_clock::now();
    h.pump(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

// Enough connections with output for the flush to be shared by helper
// threads: every connection still gets exactly its own frames, in order, from
// that one flush (no pass runs while the clients read).
// Past the accept lines of an interval a connection's handshake prints no
// line of its own either: a flood of visitors leaves counts, not a line each.
TEST(ConnectionManager, HandshakeLinesFollowTheAcceptLinesWhileAFloodLasts) {
    Harness h(true);
    h.mgr.max_per_ip = 1000;
    h.mgr.max_accepts_per_second = 1000;
    const size_t n = server::AcceptGate::ACCEPT_LINES_PER_INTERVAL + 10;
    std::vector<std::unique_ptr<TestClient>> clients;
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < n; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_NE(h.connect(*clients.back()), 0u) << "client " << i;
    }
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    auto count = [&](const std::string& line) {
        size_t k = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++k;
        return k;
    };
    EXPECT_EQ(count("[Server] New connection #"), server::AcceptGate::ACCEPT_LINES_PER_INTERVAL);
    EXPECT_EQ(count("[TLS] Handshake complete"), server::AcceptGate::ACCEPT_LINES_PER_INTERVAL);
}

// Visitors that leave before their TLS handshake ends, or send something
// other than TLS, print no line each and reach no disconnect handling: the
// accept summary counts them. A member's close still reaches it.
TEST(ConnectionManager, FailedHandshakesAreCountedNotPrinted) {
    Harness h(true);
    h.mgr.max_per_ip = 1000;
    h.mgr.max_accepts_per_second = 1000;
    constexpr uint32_t n = 12;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < n; ++i) {
        TestClient c;
        TestClient::Options plain;
        plain.tls = false;
        ASSERT_TRUE(c.connect(h.mgr.port(), plain));
        if (i % 2 == 1) h.pump();  // accepted, its handshake waiting, before it goes
        if (i % 3 == 0) {
            ASSERT_TRUE(c.send_raw(std::vector<uint8_t>(64, 'x')));  // not TLS
        }
        c.close();
    }
    const bool counted = h.pump_until(
        [&] { return h.mgr.accept_gate().failed_handshakes() == n && h.mgr.session_count() == 0; });
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    ASSERT_TRUE(counted) << h.mgr.accept_gate().failed_handshakes() << " counted\n" << out;
    EXPECT_TRUE(h.disconnected.empty());
    for (const char* line : {"Handshake failed", "TLS setup failed", "SSL routines"}) {
        EXPECT_EQ(out.find(line), std::string::npos) << line << " in:\n" << out;
    }

    TestClient member;
    const uint32_t id = h.connect(member);
    ASSERT_NE(id, 0u);
    member.close();
    ASSERT_TRUE(h.pump_until([&] { return h.was_disconnected(id); }));
    EXPECT_EQ(h.mgr.accept_gate().failed_handshakes(), n);
}

namespace {

// Logs n members in, queues each its own frames around one frame they all
// share, flushes, and checks that every connection gets its own, in order,
// whatever thread wrote it and over however many rounds.
void expect_each_gets_its_frames_in_order(size_t n, size_t shared_payload) {
    Harness h(true);
    h.mgr.max_per_ip = 1000;
    h.mgr.max_accepts_per_second = 1000;
    std::vector<std::unique_ptr<TestClient>> clients;
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < n; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ClientSession* s = h.connect_member(*clients.back());
        ASSERT_NE(s, nullptr) << "client " << i;
        ids.push_back(s->id);
    }

    BinaryWriter big;
    big.write_bytes(std::vector<uint8_t>(shared_payload, 0x5a));  // queued by reference
    const server::SharedFrame shared = std::make_shared<const std::vector<uint8_t>>(build_packet(0x0221, big));
    const auto own = [](uint32_t id, uint32_t k) {
        BinaryWriter w;
        w.write_u32(id);
        w.write_u32(k);
        return build_packet(0x0222, w);
    };
    for (uint32_t id : ids) {
        ClientSession* s = h.mgr.get_session(id);
        ASSERT_NE(s, nullptr);
        for (uint32_t k = 0; k < 3; ++k) s->send_packet(own(id, k));
        s->send_packet(shared);
        s->send_packet(own(id, 3));
    }
    h.mgr.flush_all();

    const auto expect_own = [&](TestClient& c, size_t i, uint32_t k) {
        auto f = c.await_frame(10000);
        ASSERT_TRUE(f && f->type == 0x0222) << "client " << i << " frame " << k;
        BinaryReader r = f->reader();
        EXPECT_EQ(r.read_u32(), ids[i]);
        EXPECT_EQ(r.read_u32(), k);
    };
    for (size_t i = 0; i < n; ++i) {
        TestClient& c = *clients[i];
        for (uint32_t k = 0; k < 3; ++k) expect_own(c, i, k);
        auto f = c.await_frame(10000);
        ASSERT_TRUE(f && f->type == 0x0221) << "client " << i;
        EXPECT_EQ(f->reader().read_bytes(), std::vector<uint8_t>(shared_payload, 0x5a));
        expect_own(c, i, 3);
    }
}

}  // namespace

// Shared by count: every connection's bytes fit in one round.
TEST(ConnectionManager, ASharedFlushSendsEachConnectionItsOwnFramesInOrder) {
    expect_each_gets_its_frames_in_order(server::ConnectionManager::FLUSH_HELPERS_FROM + 21, 20000);
}

// Shared by bytes: a few connections with more than a round's budget between
// them, so the helpers write them over several rounds.
TEST(ConnectionManager, ARoundOverItsBudgetIsSharedAndKeepsEachConnectionsOrder) {
    constexpr size_t n = 4;
    constexpr size_t payload = server::ConnectionManager::FLUSH_BYTES_PER_ROUND / 2;
    static_assert(n < server::ConnectionManager::FLUSH_HELPERS_FROM);
    expect_each_gets_its_frames_in_order(n, payload);
}
