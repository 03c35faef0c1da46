// An in-process server on a plaintext loopback port whose passes the test
// clients drive, with helpers to call the account handlers on a session and
// to read what they answer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/binary_reader.h"
#include "common/crypto/random.h"
#include "common/protocol/records.h"
#include "server/auth/auth_manager.h"
#include "server/auth/role_manager.h"
#include "server/core/connection_manager.h"
#include "server/core/database.h"
#include "server/core/orvane_server.h"
#include "tests/server/core/db_test_util.h"
#include "tests/server/core/server_test_util.h"
#include "tests/support/test_client.h"

namespace orvane::server::test {

using ::orvane::test::Frame;
using ::orvane::test::TestClient;

template <class Record>
Record decode(const Frame& frame) {
    Record record;
    BinaryReader reader = frame.reader();
    EXPECT_TRUE(deserialize(reader, record)) << "frame 0x" << std::hex << frame.type;
    return record;
}

// Members are public so table-driven cases can reach them from lambdas.
class AccountServer : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(server.init());
        server.running = true;
    }

    // A connected client (greeting read) and its session id; 0 on failure.
    uint32_t connect(TestClient& client, const std::string& source = "") {
        client.set_pump([this] { server.run_pass(); });
        TestClient::Options options{.tls = false, .source_address = source};
        if (!client.connect(server.connections->port(), options) || !client.read_greeting()) return 0;
        for (int i = 0; i < 20; ++i) {
            std::vector<ClientSession*> all = server.connections->get_all_sessions();
            if (!all.empty() && all.back()->id > last_id_) return last_id_ = all.back()->id;
            server.run_pass();
        }
        return 0;
    }

    ClientSession& session(uint32_t id) { return *server.connections->get_session(id); }

    // Marks a connected session logged in without a password check.
    void log_in_directly(uint32_t id, uint32_t user_id, const std::string& name) {
        ClientSession& s = session(id);
        s.authenticated = true;
        s.user_id = user_id;
        s.username = name;
        s.token = crypto::generate_session_token();
        server.connections->register_token(s.token, id);
    }

    template <class Record>
    static BinaryWriter payload(const Record& record) {
        BinaryWriter w;
        serialize(w, record);
        return w;
    }

    void login(uint32_t id, const std::string& name, const std::string& credential,
               const std::string& device_token = "") {
        BinaryWriter w = payload(AuthLoginRequest{name, credential, "", device_token});
        BinaryReader r(w.data());
        server.handle_auth_login(session(id), r);
    }

    void register_account(uint32_t id, const std::string& name, const std::string& credential,
                          const std::string& server_password = "") {
        BinaryWriter w = payload(AuthRegisterRequest{name, credential, server_password});
        BinaryReader r(w.data());
        server.handle_auth_register(session(id), r);
    }

    // An account made on the calling thread, with its default roles.
    uint32_t make_user(const std::string& name, const std::string& credential = "right") {
        AuthManager::RegisterResult r = server.auth->register_user(name, credential);
        EXPECT_TRUE(r.success) << r.error;
        server.roles->assign_default_roles(r.user_id);
        return r.user_id;
    }

    // Runs passes until the work pool has nothing outstanding.
    void settle() {
        for (int i = 0; i < 400 && server.work_pool->in_flight() > 0; ++i) server.run_pass();
        server.run_pass();
    }

    int64_t log_rows(const std::string& username, const std::string& action) {
        return scalar(*server.db, "SELECT COUNT(*) FROM connection_log WHERE username = '" + username +
                                      "' AND action = '" + action + "'");
    }

    void exec(const std::string& sql) { ASSERT_TRUE(server.db->execute(sql.c_str())) << sql; }

    TempDir dir;
    OrvaneServer server{server_test_config(dir)};
    std::string current;  // the user name a table row works on

private:
    uint32_t last_id_ = 0;
};

}  // namespace orvane::server::test
