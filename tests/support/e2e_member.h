// A member of the real binary (server_process.h) over TLS: connect and read
// the greeting, register, log in, heartbeat; the arguments that start a
// server on ephemeral ports, with limits loose enough for many fast clients,
// or again on an earlier run's folder.
//
// A later change's end-to-end tests derive from E2eServer (e2e_server.h),
// which starts a ServerProcess with loose_limits() and brings members in
// through enter(); a test that needs the default limits or a member's single
// steps starts it with start_with_default_limits() and uses connect(),
// register_user() and login(), then speaks with send_record() and await()
// (client_records.h).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/protocol/auth_records.h"
#include "tests/support/client_records.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace orvane::test {

// A member as the end-to-end tests keep it: its name, its id once logged in,
// its connection, and the stamp of the last heartbeat that closed a read of
// its frames (E2eServer::drain).
struct E2eMember {
    explicit E2eMember(std::string n) : name(std::move(n)) {}
    std::string name;
    uint32_t id = 0;
    TestClient client;
    int64_t stamp = 100;
};

// The whole file; empty when it cannot be read.
std::string file_bytes(const std::string& path);
// Which of the server's database file, its write-ahead log and its output
// hold `text`; empty when none does.
std::vector<std::string> places_holding(const ServerProcess& server, const std::string& text);

// "--port 0" and the voice and STUN ports likewise.
std::vector<std::string> ephemeral_ports();
// Ephemeral ports and a configuration without the per-address connection cap
// and with registration, login and posting limits far above any test's pace.
std::vector<std::string> loose_limits(const ServerProcess& server);
// Ephemeral ports, and the database, key pair and media of `earlier`'s folder
// (with its configuration file, when it wrote one).
std::vector<std::string> reuse_folder(const ServerProcess& earlier);

// The password a member registers with unless the test names one.
inline std::string credential_of(const std::string& name) { return "credential-of-" + name; }

// Connects over TLS (from `source` when given) and reads the greeting.
bool connect(TestClient& c, const ServerProcess& server, const std::string& source = "");

std::optional<AuthRegisterResponse> register_user(TestClient& c, const std::string& name,
                                                  const std::string& credential, int timeout_ms = 15000);
inline std::optional<AuthRegisterResponse> register_user(TestClient& c, const std::string& name,
                                                         int timeout_ms = 15000) {
    return register_user(c, name, credential_of(name), timeout_ms);
}

// Sends the login only: the answer may be a second-factor challenge.
bool send_login(TestClient& c, const std::string& name, const std::string& credential,
                const std::string& device_token = "");
std::optional<AuthLoginResponse> login(TestClient& c, const std::string& name, const std::string& credential);
inline std::optional<AuthLoginResponse> login(TestClient& c, const std::string& name) {
    return login(c, name, credential_of(name));
}

// Sends a heartbeat stamped `stamp` and returns every frame that arrives
// before its answer: all that the earlier requests caused for this client.
std::vector<Frame> frames_until_pong(TestClient& c, int64_t stamp, int timeout_ms = 15000);

// A pong that echoes this ping's own client time.
bool heartbeat(TestClient& c, int64_t client_time);

// Connects `m` (on a fresh connection), registers it unless it already has an
// id, logs it in and keeps its id. The frames that follow are left unread.
::testing::AssertionResult enter(E2eMember& m, const ServerProcess& server);

// Greeting, registration, login and a heartbeat on a fresh connection.
::testing::AssertionResult fresh_member_is_served(const ServerProcess& server, const std::string& name);

}  // namespace orvane::test
