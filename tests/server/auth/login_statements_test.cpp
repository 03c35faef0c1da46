// The statements one password login runs, from the request to the last frame
// of the initial state, counted through SQLite's trace hook: the `users` row
// is read and written a fixed number of times (JOINs that only fetch a name
// for display are not counted), whatever else the login touches.
#include <regex>

#include "tests/support/live_server.h"
#include "tests/support/statement_trace.h"

namespace orvane::server::test {
namespace {

class LoginStatements : public LiveServer {
public:
    // Logs `name` in while another member is online and returns the trace of
    // the whole login, its session start with the initial state included.
    StatementTrace trace_login(const std::string& name, bool pending) {
        make_user("owner");
        make_user("pal");
        const uint32_t pal_id = connect(pal_client);
        login(pal_id, "pal", "right");
        settle();
        const uint32_t user = make_user(name);
        if (pending) exec("UPDATE users SET pending_approval = 1 WHERE id = " + std::to_string(user));
        const uint32_t id = connect(client);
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
};

TEST_F(LoginStatements, MemberLogin) {
    const StatementTrace trace = trace_login("member", false);
    std::string listing;
    EXPECT_LE(row_statements(trace, listing), 7) << trace.count << " statements in all:\n" << listing;
}

TEST_F(LoginStatements, LoginAwaitingApproval) {
    const StatementTrace trace = trace_login("newbie", true);
    std::string listing;
    EXPECT_LE(row_statements(trace, listing), 6) << trace.count << " statements in all:\n" << listing;
}

}  // namespace
}  // namespace orvane::server::test
