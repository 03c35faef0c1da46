/*
 * Sets up test fixture helpers around an in-process server that the test thread drives one pass at
 * a time. Client waits pump server passes, and connect() finds the new session by its id rising
 * above the last one seen. Accounts, roles, channels and overrides are made through the server's
 * managers or direct SQL. Sessions can be marked logged in without the login handler. Helpers
 * settle the work pool and the reader, then use a heartbeat round trip as a fence to collect every
 * frame queued before it.
 */
#include "tests/support/live_server.h"

#include "common/crypto/random.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/presence_records.h"
#include "server/auth/auth_manager.h"
#include "server/auth/role_manager.h"
#include "server/auth/two_factor.h"
#include "server/channels/message_store.h"
#include "server/channels/read_worker.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"

namespace orvane::test {

void LiveServer::SetUp() {
    ASSERT_TRUE(server.init());
    // The server is marked running here because the test, not a run loop, drives its passes.
    server.running = true;
}

// The newest session is the one just greeted: ids only grow.
uint32_t LiveServer::connect(TestClient& client, const std::string& source) {
    // Each wait of the client runs a server pass, so a single thread serves both sides.
    client.set_pump([this] { server.run_pass(); });
    TestClient::Options options;
    options.tls = false;
    options.source_address = source;
    if (!client.connect(server.connections->port(), options) || !client.read_greeting()) return 0;
    // Up to 20 passes are tried. The session counts only if the newest id exceeds last_id_, so a
    // leftover earlier session is not returned again.
    for (int i = 0; i < 20; ++i) {
        std::vector<ClientSession*> all = server.connections->get_all_sessions();
        if (!all.empty() && all.back()->id > last_id_) return last_id_ = all.back()->id;
        server.run_pass();
    }
    return 0;
}

LiveServer::Peer LiveServer::connect(const std::string& source) {
    Peer p;
    p.session = server.connections->get_session(connect(*p.client, source));
    // Only a weak reference is kept, so drain_all() skips clients the test has already dropped.
    peers_.push_back(p.client);
    return p;
}

uint32_t LiveServer::account(const std::string& name, bool pending) {
    auto st = server.db->prepare(
        "INSERT OR IGNORE INTO users (username, password_hash, created_at, pending_approval) VALUES (?, ?, ?, ?)");
    st.bind_text(1, name);
    st.bind_text(2, cheap_hash("pw-" + name));
    // created_at is 1000 plus the name length, so "alice" gives 1005.
    st.bind_int64(3, 1000 + static_cast<int64_t>(name.size()));
    st.bind_int(4, pending ? 1 : 0);
    EXPECT_TRUE(st.execute()) << name;
    return static_cast<uint32_t>(scalar(*server.db, "SELECT id FROM users WHERE username = '" + name + "'"));
}

uint32_t LiveServer::make_user(const std::string& name, const std::string& credential) {
    server::AuthManager::RegisterResult r = server.auth->register_user(name, credential);
    EXPECT_TRUE(r.success) << r.error;
    server.roles->assign_default_roles(r.user_id);
    return r.user_id;
}

void LiveServer::log_in(uint32_t id, uint32_t user, const std::string& name, bool pending) {
    ClientSession& s = session(id);
    s.user_id = user;
    s.username = name;
    s.authenticated = true;
    s.pending_approval = pending;
    // Registering the token with the connection manager lets token lookups find this session, as
    // after a real login.
    s.token = crypto::generate_session_token();
    server.connections->register_token(s.token, s.id);
}

LiveServer::Peer LiveServer::member(const std::string& name, bool pending) {
    Peer p = connect();
    // The log-in step is skipped when the connection found no session, leaving the Peer with a
    // null session.
    if (p.session) log_in(p.session->id, account(name, pending), name, pending);
    return p;
}

LiveServer::Peer LiveServer::moderator(const std::string& name, uint64_t bits) {
    Peer p = member(name);
    const uint32_t role = server.roles->create_role("mods-" + name, bits, "#000000", 5);
    EXPECT_NE(role, 0u) << name;
    if (p.session) {
        EXPECT_TRUE(server.roles->assign_role(p.session->user_id, role, 0)) << name;
    }
    return p;
}

LiveServer::Peer LiveServer::administrator(const std::string& name) {
    Peer p = member(name);
    if (p.session) {
        EXPECT_TRUE(server.roles->assign_role(p.session->user_id, server::ADMIN_ROLE_ID, 0)) << name;
    }
    return p;
}

uint32_t LiveServer::channel(const std::string& name, server::ChannelType type, bool is_private, bool encrypted,
                             uint32_t creator) {
    const server::ChannelManager::CreateResult made = server.channels->create_channel(name, type, creator, encrypted);
    EXPECT_TRUE(made.success) << name << ": " << made.error;
    if (made.success && is_private) {
        // Only reached when creation succeeded. A failed creation still returns whatever id the
        // result carries.
        EXPECT_TRUE(server.channels->update_channel(made.channel.id, "", 1)) << name;
    }
    return made.channel.id;
}

void LiveServer::channel_override(uint32_t channel, uint32_t role, uint64_t allow, uint64_t deny) {
    exec("INSERT INTO channel_permission_overrides (channel_id, role_id, allow, deny) VALUES (" +
         std::to_string(channel) + ", " + std::to_string(role) + ", " + std::to_string(allow) + ", " +
         std::to_string(deny) + ")");
}

void LiveServer::login(uint32_t id, const std::string& name, const std::string& credential,
                       const std::string& device_token) {
    call(&OrvaneServer::handle_auth_login, session(id), AuthLoginRequest{name, credential, "", device_token});
}

void LiveServer::register_account(uint32_t id, const std::string& name, const std::string& credential,
                                  const std::string& server_password) {
    call(&OrvaneServer::handle_auth_register, session(id), AuthRegisterRequest{name, credential, server_password});
}

void LiveServer::set_two_factor_clock(const int64_t& now) {
    // The lambda captures `now` by reference. The caller's variable must outlive the TwoFactor,
    // and later changes to it are seen by every check.
    server.two_factor = std::make_unique<server::TwoFactor>(*server.db, *server.auth, [&now] { return now; });
}

void LiveServer::settle() {
    // At most 400 passes while work is in flight, then one more pass whatever the count.
    for (int i = 0; i < 400 && server.work_pool->in_flight() > 0; ++i) server.run_pass();
    server.run_pass();
}

std::vector<Frame> LiveServer::frames_before_pong(TestClient& c) {
    // The counter is shared by every call, so each ping carries a fresh client_time. A late pong
    // from an earlier ping is collected as an ordinary frame instead of ending this call.
    static int64_t marker = 7000;
    settle_reads();  // the replies of reads handed to the reader come first
    EXPECT_TRUE(send_record(c, MessageType::HeartbeatPing, HeartbeatPing{++marker}));
    std::vector<Frame> before;
    // Each wait allows 5000 ms for the next frame. A timeout ends the loop and records a failure
    // with what was gathered.
    while (auto f = c.await_frame(5000)) {
        if (f->type == static_cast<uint16_t>(MessageType::HeartbeatPong)) {
            HeartbeatPong pong;
            BinaryReader r = f->reader();
            if (deserialize(r, pong) && pong.client_time == marker) return before;
        }
        before.push_back(*f);
    }
    ADD_FAILURE() << "no heartbeat answer";
    return before;
}

void LiveServer::settle_reads() {
    server::ReadWorker* reader = server.messages->read_worker();
    // Up to 2000 passes. With no reader there is nothing to wait for and nothing is checked.
    for (int i = 0; reader && !reader->idle() && i < 2000; ++i) server.run_pass();
    if (reader) {
        EXPECT_TRUE(reader->idle()) << "the reader never settled";
    }
}

void LiveServer::drain_all() {
    for (const std::weak_ptr<TestClient>& held : peers_)
        if (std::shared_ptr<TestClient> client = held.lock(); client && client->is_connected())
            frames_before_pong(*client);
}

std::vector<uint16_t> LiveServer::types_of(const std::vector<Frame>& frames) {
    std::vector<uint16_t> out;
    for (const Frame& f : frames) out.push_back(f.type);
    return out;
}

int64_t LiveServer::log_rows(const std::string& username, const std::string& action) {
    return scalar(*server.db, "SELECT COUNT(*) FROM connection_log WHERE username = '" + username +
                                  "' AND action = '" + action + "'");
}

}  // namespace orvane::test
