// The server's own calls that end uploads: a member leaving, the periodic
// session check and the shutdown. Each must leave neither file nor row.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "server/media/media_store.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

class MediaCallers : public LiveServer {};

// Each case starts an upload of 10 announced bytes with nothing written, ends it through one of
// the server's own paths, then checks three things: the cancellation log line naming the case's
// reason, the file's absence, and the row's absence.
TEST_F(MediaCallers, UploadsInProgressEndWithTheirCaller) {
    using End = std::function<void(MediaCallers&, Peer&, int64_t started, uint64_t id)>;
    struct Case {
        const char* reason;
        End end;
    };
    // The idle case shows the upload's own idle time decides, not the member's heartbeat.
    const Case cases[] = {
        {"disconnected", [](MediaCallers& t, Peer& p, int64_t, uint64_t) { t.server.handle_disconnect(*p.session); }},
        {"idle",
         [](MediaCallers& t, Peer& p, int64_t started, uint64_t id) {
             // The member keeps answering; only the upload falls silent.
             p.session->last_heartbeat = started + 300001;
             // At exactly 300000 past the start the upload is kept, since idle must be strictly
             // longer than the limit. The heartbeat set to started + 300001 keeps the member
             // answering through both checks.
             t.server.check_sessions(started + 300000);
             EXPECT_TRUE(t.server.media->is_uploader(id, p.session->user_id));
             t.server.check_sessions(started + 300001);
         }},
        {"shutdown", [](MediaCallers& t, Peer&, int64_t, uint64_t) { t.server.shutdown(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The name carries the reason because every case registers a new member on the same
        // server.
        Peer alice = member(std::string("alice_") + c.reason);
        const uint32_t user = alice.session->user_id;
        const auto out = server.media->begin_upload(user, 0, "draft.txt", 10, "text/plain", false, 0);
        ASSERT_TRUE(out.ok) << out.error;
        // Path and database path are read before the upload ends, because get_full_path returns an
        // empty string once the row is gone.
        const std::string path = server.media->get_full_path(out.media_id);
        const std::string db_path = server.config.db_path;
        // The idle case times itself from the row's own start stamp, so the limit is measured from
        // uploaded_at.
        const int64_t started =
            scalar(*server.db, "SELECT uploaded_at FROM media WHERE id = " + std::to_string(out.media_id));

        testing::internal::CaptureStdout();
        c.end(*this, alice, started, out.media_id);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("[Media] Cancelled upload " + std::to_string(out.media_id) + " for user " +
                           std::to_string(user) + " (" + c.reason + ")\n"),
                  std::string::npos)
            << log;
        EXPECT_FALSE(std::filesystem::exists(path));
        // A second connection opened from the path checks what the database file holds,
        // independent of server.db.
        Database reopened;
        ASSERT_TRUE(reopened.open(db_path));
        EXPECT_EQ(scalar(reopened, "SELECT COUNT(*) FROM media WHERE id = " + std::to_string(out.media_id)), 0);
    }
}

}  // namespace
}  // namespace orvane::server::test
