// The session check against real sessions over loopback.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/crypto/random.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "tests/support/live_server.h"
#include "tests/support/test_client.h"

namespace orvane::server::test {
namespace {

using SessionCheck = LiveServer;

// Each case connects a fresh client, backdates its heartbeat, optionally adds a 2FA challenge and
// calls check_sessions once; the table sets 30000 ms of silence as the limit before login and
// 45000 ms after it, and a challenge younger than 300000 ms keeps even a long-silent session.
TEST_F(SessionCheck, TimeOutsOfSilentAndUnauthenticatedSessions) {
    struct Case {
        const char* name;
        bool logged_in;
        int64_t silent_ms;
        int64_t challenge_age_ms;  // < 0: no challenge
        bool removed;
    };
    const Case cases[] = {
        {"never logged in, at the limit", false, 30000, -1, false},
        {"never logged in, past the limit", false, 30001, -1, true},
        {"logged in, at the limit", true, 45000, -1, false},
        {"logged in, past the limit", true, 45001, -1, true},
        {"answering a live challenge", false, 200000, 299000, false},
        {"challenge expired", false, 300001, 300001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient client;
        const uint32_t id = connect(client);
        ClientSession* s = server.connections->get_session(id);
        ASSERT_NE(s, nullptr);
        const int64_t now = now_ms();
        // Backdating last_heartbeat instead of waiting makes the boundary exact: 30000 ms of
        // silence is kept and 30001 is removed.
        s->last_heartbeat = now - c.silent_ms;
        if (c.logged_in) {
            s->authenticated = true;
            s->user_id = 42;
            s->username = "silent";
        }
        // challenges is shared server state, so it is emptied in each case before the optional
        // challenge for this session is added.
        server.challenges.clear();
        if (c.challenge_age_ms >= 0)
            server.challenges.add(crypto::generate_session_token(),
                                  auth::Pending2fa{.session_id = id, .user_id = 42, .token = {}, .username = {},
                                                   .replaced = {}, .created_ms = now - c.challenge_age_ms});
        // The count is taken first because every case shares the same database and user 42, so
        // only the rise in logouts is compared.
        const int64_t logouts_before =
            scalar(*server.db, "SELECT COUNT(*) FROM connection_log WHERE action = 'logout' AND user_id = 42");

        server.check_sessions(now);

        EXPECT_EQ(server.connections->get_session(id) == nullptr, c.removed);
        EXPECT_EQ(server.last_session_check_ms, now);
        // Only a logged-in session runs the disconnect handling.
        EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM connection_log WHERE action = 'logout' AND user_id = 42"),
                  logouts_before + (c.logged_in && c.removed ? 1 : 0));
        // A removed session must also close its socket, which the client must see within five
        // seconds.
        if (c.removed) {
            EXPECT_TRUE(client.await_close(5000));
        }
    }
}

// Checks the challenge age limit at its edge (300000 ms kept, 300001 ms dropped) and the rule that
// ends a DM call still ringing past its time when no second person has joined.
TEST_F(SessionCheck, DropsOldChallengesAndUnansweredCalls) {
    const int64_t now = now_ms();
    const SessionToken fresh = crypto::generate_session_token();
    const SessionToken old = crypto::generate_session_token();
    server.challenges.add(fresh, auth::Pending2fa{.session_id = 900, .user_id = 0, .token = {}, .username = {},
                                                  .replaced = {}, .created_ms = now - 300000});
    server.challenges.add(old, auth::Pending2fa{.session_id = 901, .user_id = 0, .token = {}, .username = {},
                                                .replaced = {}, .created_ms = now - 300001});

    using namespace std::chrono_literals;
    const auto started = std::chrono::steady_clock::now();
    // Builds a call whose users 1 to joined hold tokens, with the given invitees and a start time
    // age before one shared steady-clock instant, so every age is measured from the same point.
    auto call = [&](uint32_t id, size_t joined, std::unordered_set<uint32_t> invited, std::chrono::seconds age) {
        voice::DmCall c;
        c.call_id = id;
        for (uint32_t u = 1; u <= joined; ++u) c.joined[u] = crypto::generate_session_token();
        c.invited = std::move(invited);
        c.started = started - age;
        server.dm_calls.add(c);
    };
    call(1, 1, {2}, 32s);  // ringing too long: ended
    call(2, 2, {3}, 32s);  // someone answered: kept
    call(3, 1, {2}, 29s);  // still ringing within the time: kept
    call(4, 1, {}, 32s);   // nobody invited any more: not this rule's business
    call(5, 0, {2}, 32s);  // caller gone, still ringing: ended

    // A single check_sessions call applies both rules.
    server.check_sessions(now);

    EXPECT_TRUE(server.challenges.contains(fresh));
    EXPECT_FALSE(server.challenges.contains(old));
    std::vector<uint32_t> left;
    for (const auto& [id, c] : server.dm_calls) left.push_back(id);
    // The ids are sorted so the comparison does not depend on the order in which dm_calls
    // iterates.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<uint32_t>{2, 3, 4}));
}

}  // namespace
}  // namespace orvane::server::test
