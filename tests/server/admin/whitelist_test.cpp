// The file whitelist: setting it through its handler (limits adjusted, rows
// stored, everyone else told) and loading the stored rows at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/moderation_records.h"
#include "server/admin/file_whitelist.h"
#include "server/auth/permissions.h"
#include "server/media/media_store.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using Mode = ServerConfig::FileWhitelistMode;

// Reads the stored text of a key from s's database; the key is pasted into the SQL between quotes.
std::string stored(OrvaneServer& s, const std::string& key) {
    return text(*s.db, "SELECT value FROM server_settings WHERE key = '" + key + "'");
}

// A manager with MANAGE_SERVER and a second session logged in as the same user, plus a plain
// member, so "every other session" can include the setter's own other connection.
class WhitelistHandlers : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        manager = moderator("manager", MANAGE_SERVER);
        // A zero id would mean the connection got no session.
        const uint32_t id = connect(*manager_phone.client);
        ASSERT_NE(id, 0u);
        // Logs this connection in as the manager's user, giving that user two sessions.
        log_in(id, manager.session->user_id, "manager");
        manager_phone.session = &session(id);
        plain = member("plain");
        // Discards the login traffic so each test starts from empty streams.
        drain_all();
    }
    // Runs the whitelist set handler for p's session with the given request.
    void set(Peer& p, const FileWhitelistSetRequest& request) {
        call(&OrvaneServer::handle_file_whitelist_set, *p.session, request);
    }

    Peer manager, manager_phone, plain;
};

// Each set is applied with adjusted limits, stored as rows, logged, audited, answered to the
// setter and sent to every other session, the setter's second session included.
TEST_F(WhitelistHandlers, SetAdjustsLimitsStoresRowsAndTellsEveryOtherSession) {
    struct Case {
        uint8_t mode;
        std::vector<std::string> extensions;
        uint32_t mb, kb;                  // sent
        uint32_t want_mb, want_kb;        // applied, stored and sent
        std::string stored_extensions;
    };
    // Worked: zero limits become 100 MB and 256 KB; avatar 5000 KB is cut to 2048 while 7 MB
    // stays; 2048 and 1 KB are kept; extensions are stored joined by commas untrimmed, so " JPG"
    // and "" give ".png, JPG,".
    const std::vector<Case> cases = {
        {2, {".png", " JPG", ""}, 0, 0, 100, 256, ".png, JPG,"},
        {1, {}, 7, 5000, 7, 2048, ""},
        {0, {".a"}, 1, 2048, 1, 2048, ".a"},
        {3, {".png"}, 50, 1, 50, 1, ".png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored_extensions + " mode " + std::to_string(c.mode));
        testing::internal::CaptureStdout();
        set(manager, FileWhitelistSetRequest{c.mode, c.extensions, c.mb, c.kb});
        // The log line reports the applied limits, not the ones sent.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[Server] File whitelist updated by user " + std::to_string(manager.session->user_id) +
                      ": mode=" + std::to_string(c.mode) + ", max_size=" + std::to_string(c.want_mb) +
                      "MB, avatar_max=" + std::to_string(c.want_kb) + "KB\n");

        const std::vector<Frame> mine = frames_before_pong(*manager.client);
        ASSERT_EQ(types_of(mine), std::vector<uint16_t>{static_cast<uint16_t>(MessageType::FileWhitelistSetResponse)});
        const auto r = decode<FileWhitelistSetResponse>(mine[0]);
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.message, "");
        // The same user's other session is told too; the setting session gets only its response.
        for (Peer* other : {&manager_phone, &plain}) {
            const auto got = next_record<FileWhitelistGetResponse>(*other->client, MessageType::FileWhitelistGetResponse);
            EXPECT_EQ(got.mode, c.mode);
            // Extensions reach the others exactly as sent, untrimmed and with the empty one kept.
            EXPECT_EQ(got.extensions, c.extensions);
            EXPECT_EQ(got.max_file_size_mb, c.want_mb);
            EXPECT_EQ(got.max_avatar_size_kb, c.want_kb);
        }
        EXPECT_EQ(server.config.max_avatar_size_kb, c.want_kb);
        // Four rows hold the whitelist: mode, joined extensions, file limit and avatar limit.
        EXPECT_EQ(stored(server, "file_whitelist_mode"), std::to_string(c.mode));
        EXPECT_EQ(stored(server, "file_whitelist_extensions"), c.stored_extensions);
        EXPECT_EQ(stored(server, "file_max_size_mb"), std::to_string(c.want_mb));
        EXPECT_EQ(stored(server, "avatar_max_size_kb"), std::to_string(c.want_kb));
        // The whitelist audit row has an empty target name and no details.
        EXPECT_EQ(text(*server.db, "SELECT actor_name || '|' || action || '|' || target_type || '|' || target_id || "
                                   "'|' || target_name || '|' || details FROM audit_log ORDER BY id DESC LIMIT 1"),
                  "manager|whitelist_update|server|0||");
        drain_all();
    }
    // The last set left mode 3, which no client knows: nothing plain gets through.
    EXPECT_FALSE(server.media->is_allowed_file("a.png"));
    EXPECT_FALSE(server.media->is_allowed_file("a.txt"));
}

TEST_F(WhitelistHandlers, NonManagerIsRefusedAndOversizedListIsDropped) {
    // Snapshot of the whitelist before either refused attempt.
    const MediaStore::Whitelist before = server.media->whitelist();
    set(plain, FileWhitelistSetRequest{1, {".exe"}, 1, 1});
    // A session without Manage Server gets a refusal naming that permission.
    const auto r = next_record<FileWhitelistSetResponse>(*plain.client, MessageType::FileWhitelistSetResponse);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Manage Server permission required");

    // 1025 extensions: the count alone refuses it, so nothing answers.
    BinaryWriter w;
    // The request is written by hand in field order: mode byte, extension count, that many
    // strings, then the two u32 limits.
    w.write_u8(2);
    w.write_u32(1025);
    for (int i = 0; i < 1025; ++i) w.write_string(".x");
    w.write_u32(1);
    w.write_u32(1);
    BinaryReader reader(w.data());
    // Calling with a raw reader makes the handler decode the bytes itself, where the count is
    // refused.
    server.handle_file_whitelist_set(*manager.session, reader);

    // Nobody gets a frame, not even a refusal for the manager.
    for (Peer* p : {&manager, &manager_phone, &plain}) EXPECT_TRUE(frames_before_pong(*p->client).empty());
    EXPECT_EQ(server.media->whitelist().mode, before.mode);
    EXPECT_EQ(server.media->whitelist().max_file_size_mb, before.max_file_size_mb);
    // The avatar limit stays at its starting 256 KB.
    EXPECT_EQ(server.config.max_avatar_size_kb, 256u);
    // No whitelist row was stored by either attempt.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM server_settings WHERE key LIKE 'file_%' OR key = "
                                 "'avatar_max_size_kb'"),
              0);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log"), 0);
}

// Opens and initializes the database file in dir, then inserts the given value tuples; INSERT OR
// REPLACE lets a seeded key override one already present.
void seed(const TempDir& dir, const std::string& rows) {
    Database db;
    ASSERT_TRUE(open_and_init(db, dir.file("orvane.db")));
    ASSERT_TRUE(db.execute(("INSERT OR REPLACE INTO server_settings (key, value) VALUES " + rows).c_str()));
}

// At start-up the stored mode and extensions override the configured whitelist, and the avatar
// limit comes from the max_avatar_size_kb row, not avatar_max_size_kb.
TEST(WhitelistStartup, StoredRowsBeatTheConfigurationAndTheSettingRowDecidesTheAvatar) {
    TempDir dir;
    seed(dir,
         "('file_whitelist_mode', '2'), ('file_whitelist_extensions', ',.png,,.jpg,'), "
         "('avatar_max_size_kb', '1024'), ('max_avatar_size_kb', '512')");
    ServerConfig config = server_test_config(dir);
    config.file_whitelist_mode = Mode::Safe;  // as --file-whitelist would give
    // No file_max_size_mb row is seeded, so this configured 33 is kept.
    config.max_file_size_mb = 33;
    OrvaneServer server(config);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(server.init());
    // The load is logged with the stored mode, the extension count and the file limit.
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "[Server] Loaded file whitelist from DB: mode=2, 2 extensions, max=33MB\n"),
              std::string::npos);
    const MediaStore::Whitelist& list = server.media->whitelist();
    EXPECT_EQ(list.mode, Mode::Custom);
    EXPECT_EQ(list.extensions, (std::vector<std::string>{".png", ".jpg"}));
    EXPECT_EQ(list.max_file_size_mb, 33u);  // no stored limit: the configured one stays
    EXPECT_EQ(server.config.max_avatar_size_kb, 512u);
}

// A whitelist saved with save_whitelist comes back unchanged in a new server on the same folder.
TEST(WhitelistStartup, SavedWhitelistComesBackAsItWasSet) {
    TempDir dir;
    const std::vector<std::string> extensions = {" .PNG", "gif"};
    {
        OrvaneServer server(server_test_config(dir));
        ASSERT_TRUE(server.init());
        // Mode 3 has no named value, so it is cast from the number.
        server.media->set_whitelist(static_cast<Mode>(3), extensions, 12);
        server.config.max_avatar_size_kb = 300;
        admin::save_whitelist(server);
    }
    ServerConfig config = server_test_config(dir);
    // The configured 64 KB loses to the stored 300 KB.
    config.max_avatar_size_kb = 64;
    OrvaneServer again(config);
    ASSERT_TRUE(again.init());
    EXPECT_EQ(static_cast<int>(again.media->whitelist().mode), 3);
    EXPECT_EQ(again.media->whitelist().extensions, extensions);  // neither trimmed nor dotted
    EXPECT_EQ(again.media->whitelist().max_file_size_mb, 12u);
    EXPECT_EQ(again.config.max_avatar_size_kb, 300u);
    // Mode 3 refuses even a name whose extension is listed in some form.
    EXPECT_FALSE(again.media->is_allowed_file("a.png"));
}

// Stored text splits at commas only: empty pieces are dropped, while spaces, tabs and missing dots
// are kept.
TEST(WhitelistStartup, StoredExtensionTextSplitsOnlyAtCommas) {
    using Split = std::vector<std::string>;
    EXPECT_EQ(admin::split_stored_extensions(""), Split{});
    EXPECT_EQ(admin::split_stored_extensions(",,"), Split{});
    EXPECT_EQ(admin::split_stored_extensions(",.png,,.jpg,"), (Split{".png", ".jpg"}));
    EXPECT_EQ(admin::split_stored_extensions(" png ,\t.x"), (Split{" png ", "\t.x"}));
}

}  // namespace
}  // namespace orvane::server::test
