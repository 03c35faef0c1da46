// The health report against an in-process server: who counts where, the
// activity sums, the byte counts of the database and of the stored media.
#include <gtest/gtest.h>

#include <string>

#include "common/clock.h"
#include "common/protocol/health_records.h"
#include "server/admin/health_report.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/media/media_store.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

class Health : public LiveServer {
protected:
    ServerHealthResponse report(Peer& asker) {
        server.handle_server_health(*asker.session);
        return next_record<ServerHealthResponse>(*asker.client, MessageType::ServerHealthResponse);
    }
};

TEST_F(Health, SessionsMembersAndVoiceAreCountedApart) {
    Peer admin = member("admin");
    ASSERT_TRUE(server.roles->assign_role(admin.session->user_id, ADMIN_ROLE_ID, 0));
    Peer visitor = connect();  // greeted, never logged in
    Peer bob_desk = member("bob");
    Peer bob_phone = member("bob");  // the same account on a second device
    Peer carol = member("carol");
    ASSERT_TRUE(visitor.session && bob_desk.session && bob_phone.session && carol.session);
    // Two members in one voice channel (as a join would leave them).
    bob_desk.session->voice_channel_id = VOICE_GENERAL_CHANNEL_ID;
    carol.session->voice_channel_id = VOICE_GENERAL_CHANNEL_ID;
    visitor.session->voice_channel_id = 77;  // not logged in: not counted in voice

    EXPECT_TRUE(frames_before_pong(*admin.client).empty());  // some bytes each way
    server.start_time_ms = now_ms() - 5000;
    server.activity.add(now_ms(), 3);
    server.activity.add(now_ms() - 120000, 4);

    const ServerHealthResponse r = report(admin);
    EXPECT_EQ(r.sessions, 5u);
    EXPECT_EQ(r.online_users, 3u);
    EXPECT_EQ(r.voice_sessions, 2u);
    EXPECT_EQ(r.voice_channels, 1u);
    EXPECT_EQ(r.messages_last_minute, 3u);
    EXPECT_EQ(r.messages_last_hour, 7u);
    EXPECT_GE(r.uptime_sec, 5u);
    EXPECT_LT(r.uptime_sec, 60u);
    EXPECT_GT(r.memory_bytes, 0u);
    EXPECT_GT(r.bytes_in, 0u);
    EXPECT_GT(r.bytes_out, 0u);
    EXPECT_GT(r.database_bytes, 0u);

    server.start_time_ms = now_ms() + 60000;  // the clock went back
    EXPECT_EQ(report(admin).uptime_sec, 0u);
}

TEST_F(Health, MediaBytesLeaveOutPurgedAndPathlessRows) {
    Peer admin = member("admin");
    const std::string uploader = std::to_string(admin.session->user_id);
    auto media = [&](const std::string& path, int64_t size, int purged) {
        exec("INSERT INTO media (filename, stored_path, mime_type, size_bytes, uploader_id, uploaded_at, purged) "
             "VALUES ('f', '" + path + "', 'image/png', " + std::to_string(size) + ", " + uploader + ", 0, " +
             std::to_string(purged) + ")");
    };
    EXPECT_EQ(server.media->stored_bytes(), 0u);
    media("1_a.png", 100, 0);
    media("2_b.png", 20, 0);
    media("3_c.png", 1000, 1);
    media("", 10000, 0);
    EXPECT_EQ(server.media->stored_bytes(), 120u);
    EXPECT_EQ(report(admin).media_bytes, 120u);
}

TEST(HealthFigures, DatabaseBytesAddTheWriteAheadLogWhenThere) {
    TempDir dir;
    const std::string db = dir.file("x.db");
    EXPECT_EQ(admin::database_bytes(db), 0u);  // neither file
    dir.write("x.db", std::string(100, 'd'));
    EXPECT_EQ(admin::database_bytes(db), 100u);
    dir.write("x.db-wal", std::string(30, 'w'));
    EXPECT_EQ(admin::database_bytes(db), 130u);
}

}  // namespace
}  // namespace orvane::server::test
