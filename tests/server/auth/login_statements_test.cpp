// The statements one password login runs, from the request to the last frame
// of the initial state, counted through SQLite's trace hook: the `users` row
// is read and written a fixed number of times (JOINs that only fetch a name
// for display are not counted), whatever else the login touches.
#include <algorithm>
#include <regex>

#include "tests/support/live_server.h"
#include "tests/support/statement_trace.h"

namespace orvane::server::test {
namespace {

class LoginStatements : public LiveServer {
public:
    // Logs `name` in while another member is online and returns the trace of
    // the whole login, its session start with the initial state included.
    // `setup` runs on the new account's row first.
    StatementTrace trace_login(const std::string& name, bool pending, const std::string& setup = "") {
        make_user("owner");
        make_user("pal");
        const uint32_t pal_id = connect(pal_client);
        login(pal_id, "pal", "right");
        settle();
        const uint32_t user = make_user(name);
        if (pending) exec("UPDATE users SET pending_approval = 1 WHERE id = " + std::to_string(user));
        if (!setup.empty()) exec(setup + " WHERE id = " + std::to_string(user));
        const uint32_t id = own_session = connect(client);
        const StatementTrace trace = trace_statements(*server.db, [&] {
            login(id, name, "right");
            settle();
        });
        EXPECT_TRUE(next_record<AuthLoginResponse>(client, MessageType::AuthLoginResponse).success);
        return trace;
    }

    // Statements that read or write the member's row of `users`, and every
    // statement as a listing for the failure message. The online list's read
    // of every listed row is left out: the list's pacing decides whether it
    // runs once or twice.
    static int row_statements(const StatementTrace& trace, std::string& listing) {
        static const std::regex users(R"(\b(FROM|UPDATE|INTO) users\b)");
        int n = 0;
        for (const std::string& sql : trace.texts) {
            n += std::regex_search(sql, users) && sql.find("WHERE id IN (") == std::string::npos ? 1 : 0;
            listing += sql + "\n";
        }
        return n;
    }

    TestClient pal_client, client;
    uint32_t own_session = 0;
};

// The one write leaves the row as the separate ones did, and the member's own
// entry in the online list already shows the cleared presence.
TEST_F(LoginStatements, MemberLogin) {
    const StatementTrace trace = trace_login(
        "member", false,
        "UPDATE users SET presence = 2, status_text = 'away', failed_logins_since = 3, login_history_enabled = 1");
    std::string listing;
    EXPECT_LE(row_statements(trace, listing), 4) << trace.count << " statements in all:\n" << listing;

    EXPECT_EQ(text(*server.db, "SELECT presence || '/' || status_text || '/' || failed_logins_since || '/' || "
                               "last_ip FROM users WHERE username = 'member'"),
              "0//0/127.0.0.1");
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM login_history h JOIN users u ON u.id = h.user_id "
                                 "WHERE u.username = 'member' AND h.success = 1"),
              1);
    const auto list = next_record<UserListResponse>(client, MessageType::UserListResponse);
    const auto own = std::find_if(list.users.begin(), list.users.end(),
                                  [](const UserInfo& u) { return u.username == "member"; });
    ASSERT_NE(own, list.users.end());
    EXPECT_EQ(own->presence, 0);
    EXPECT_EQ(own->status_text, "");
    EXPECT_EQ(session(own_session).failed_logins_since, 3u);  // the figure of the visit before
}

TEST_F(LoginStatements, LoginAwaitingApproval) {
    const StatementTrace trace = trace_login("newbie", true);
    std::string listing;
    EXPECT_LE(row_statements(trace, listing), 4) << trace.count << " statements in all:\n" << listing;
}

}  // namespace
}  // namespace orvane::server::test
