// An in-process server on a plaintext loopback port, in a temporary folder,
// driven from the test's thread: every wait of a client runs one pass of the
// server. Tests connect real clients, log members in directly (their session
// marked and its token registered) when login is not what they are about, call
// handlers with encoded requests, and read the replies and the rows.
//
// A later change's handler tests derive a fixture from LiveServer (adding only
// what its own requests need), make members with member() or account() and
// log_in() (moderator() for one holding a right, channel() for a channel to
// act in), send with call() or send_record(), read with next_record()
// (client_records.h) and scalar() (test_database.h), and drop what everyone
// received so far with drain_all().
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/protocol/message_type.h"
#include "common/protocol/records.h"
#include "server/channels/channel_manager.h"
#include "server/core/orvane_server.h"
#include "server/db/database.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "tests/support/client_records.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_config.h"
#include "tests/support/test_client.h"
#include "tests/support/test_database.h"

namespace orvane::test {

using server::ClientSession;
using server::OrvaneServer;


// Members are public so that table rows' lambdas can reach them.
class LiveServer : public ::testing::Test {
public:
    // A client and its session. The fixture keeps sight of the client while
    // a Peer holds it, for drain_all().
    struct Peer {
        std::shared_ptr<TestClient> client = std::make_shared<TestClient>();
        ClientSession* session = nullptr;
    };

    void SetUp() override;

    // Connects `client` (from `source`, e.g. "127.0.0.2", when given), reads its
    // greeting and returns its session's id; 0 on failure. The id stays a safe
    // handle after the session is gone: get_session() then gives null.
    uint32_t connect(TestClient& client, const std::string& source = "");
    Peer connect(const std::string& source = "");
    ClientSession& session(uint32_t id) { return *server.connections->get_session(id); }

    // An account row (once per name) whose password is "pw-<name>"; its id.
    uint32_t account(const std::string& name, bool pending = false);
    // account("owner"). The first account made is the owner and holds the
    // administrator role: a fixture makes it first, so that the members it
    // makes after hold only the rights the test gives them.
    uint32_t owner_account() { return account("owner"); }
    // An account made through registration, with its default roles.
    uint32_t make_user(const std::string& name, const std::string& credential = "right");
    // Marks session `id` logged in as `user` without a password check.
    void log_in(uint32_t id, uint32_t user, const std::string& name, bool pending = false);
    // A connected session logged in as account(name, pending).
    Peer member(const std::string& name, bool pending = false);
    // A member holding a role of its own (named "mods-<name>") with the
    // permission `bits`, and nothing else beyond the defaults.
    Peer moderator(const std::string& name, uint64_t bits);
    // A member holding the administrator role.
    Peer administrator(const std::string& name);
    // A channel made by `creator` (0: nobody in particular); its id. Private
    // channels have no members; an encrypted one is private too.
    uint32_t channel(const std::string& name, server::ChannelType type = server::ChannelType::Text,
                     bool is_private = false, bool encrypted = false, uint32_t creator = 0);
    // A row of the channel's permission overrides for `role` (0 = everyone).
    void channel_override(uint32_t channel, uint32_t role, uint64_t allow, uint64_t deny);

    // Calls a handler with `request` encoded as its payload.
    template <class Request>
    void call(void (OrvaneServer::*handler)(ClientSession&, BinaryReader&), ClientSession& s, const Request& request) {
        BinaryWriter w = encode(request);
        BinaryReader r(w.data());
        (server.*handler)(s, r);
    }
    void login(uint32_t id, const std::string& name, const std::string& credential,
               const std::string& device_token = "");
    void register_account(uint32_t id, const std::string& name, const std::string& credential,
                          const std::string& server_password = "");

    // The second-factor checks read `now` (ms) instead of the wall clock.
    void set_two_factor_clock(const int64_t& now);
    // Runs passes until the work pool has nothing outstanding.
    void settle();

    // Runs passes until the reader (read_worker.h) has nothing held, queued,
    // running or unsent: the replies of the reads so far are on their way.
    void settle_reads();
    // Sends a heartbeat and returns every frame that arrives before its
    // answer: the frames the earlier requests produced, in order (reads
    // settled first).
    std::vector<Frame> frames_before_pong(TestClient& c);
    // frames_before_pong() on every peer made by connect(source) or member()
    // that is still held and connected: what the requests so far sent anyone
    // is read and dropped.
    void drain_all();
    static std::vector<uint16_t> types_of(const std::vector<Frame>& frames);

    // Rows of the connection log for `username` with `action`.
    int64_t log_rows(const std::string& username, const std::string& action);
    void exec(const std::string& sql) { ASSERT_TRUE(server.db->execute(sql.c_str())) << sql; }

    TempDir dir;
    OrvaneServer server{server_test_config(dir)};

private:
    uint32_t last_id_ = 0;
    std::vector<std::weak_ptr<TestClient>> peers_;
};

inline bool send_empty(TestClient& c, MessageType type, uint16_t protocol = PROTOCOL_VERSION) {
    return c.send_frame(static_cast<uint16_t>(type), BinaryWriter{}, protocol);
}

}  // namespace orvane::test
