// The storage quota at its edges and the storage report: what counts, how
// the lists are grouped, a failed space query, and deleting a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/protocol/health_records.h"
#include "server/auth/permissions.h"
#include "server/media/media_store.h"
#include "server/media/storage_report.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// 2^20 bytes, so the quota checks below land exactly on the megabyte boundary.
constexpr int64_t MIB = 1048576;

class StorageTest : public LiveServer {
protected:
    // A live row of `bytes` for `user`; its id.
    int64_t row(uint32_t user, int64_t bytes, uint32_t channel = GENERAL_CHANNEL_ID, bool encrypted = false,
                int64_t conversation = 0, const std::string& name = "f.bin") {
        exec("INSERT INTO media (filename, stored_path, mime_type, size_bytes, uploader_id, channel_id, uploaded_at, "
             "is_encrypted, dm_conversation_id) VALUES ('" + name + "', 'p', 'application/octet-stream', " +
             std::to_string(bytes) + ", " + std::to_string(user) + ", " + std::to_string(channel) + ", 5, " +
             (encrypted ? "1" : "0") + ", " + std::to_string(conversation) + ")");
        return scalar(*server.db, "SELECT MAX(id) FROM media");
    }
    StorageStatsResponse report(Peer& p) {
        server.handle_storage_stats(*p.session);
        return next_record<StorageStatsResponse>(*p.client, MessageType::StorageStatsResponse);
    }
    // A delete is answered with a fresh storage report rather than a separate reply.
    StorageStatsResponse remove(Peer& p, uint64_t id) {
        call(&OrvaneServer::handle_storage_media_delete, *p.session, StorageMediaDelete{id});
        return next_record<StorageStatsResponse>(*p.client, MessageType::StorageStatsResponse);
    }
};

TEST_F(StorageTest, QuotaEdges) {
    // "" from check_storage_quota means the upload fits, and any other result is the refusal text.
    server.config.user_storage_quota_mb = 10;
    Peer m = member("maker");
    Peer admin = moderator("boss", ADMINISTRATOR);
    const uint32_t u = m.session->user_id;
    const std::string full =
        "Your file storage on this server is full (10.0 of 10 MB used). Ask an admin to free space or raise your limit.";

    row(u, 10 * MIB - 1);
    // Encrypted and direct-message files do not count.
    row(u, 50 * MIB, GENERAL_CHANNEL_ID, true);
    row(u, 50 * MIB, 0, false, 77);
    // 10 MiB - 1 byte used plus a 1-byte request is exactly 10 MiB, which still fits. The
    // encrypted row and the DM row add nothing to the sum.
    EXPECT_EQ(media::check_storage_quota(server, *m.session, 1), "");
    const int64_t last = row(u, 1, 0);  // channel 0 (soundboard) counts
    // With 10 MiB now used, one more byte is over the quota. The refusal prints "10.0 of 10 MB".
    EXPECT_EQ(media::check_storage_quota(server, *m.session, 1), full);
    // 64-bit sums: a 4 GiB announcement cannot wrap around.
    EXPECT_NE(media::check_storage_quota(server, *m.session, 0xFFFFFFFFull), "");

    row(admin.session->user_id, 20 * MIB);
    // The administrator's request fits even though their 20 MiB already exceeds the 10 MB quota.
    EXPECT_EQ(media::check_storage_quota(server, *admin.session, MIB), "");

    exec("UPDATE media SET purged = 1 WHERE id = " + std::to_string(last));
    // Purging the last row frees its byte, so a 1-byte request fits again.
    EXPECT_EQ(media::check_storage_quota(server, *m.session, 1), "");
    // A quota of 0 turns the check off, even for a request of nearly 4 GiB.
    server.config.user_storage_quota_mb = 0;
    EXPECT_EQ(media::check_storage_quota(server, *m.session, 0xFFFFFFFFull), "");
}

TEST_F(StorageTest, ReportGroupsEveryLiveFile) {
    Peer boss = moderator("boss", MANAGE_SERVER);
    Peer m = member("maker");
    const uint32_t u = m.session->user_id;
    // The rows are 300 bytes in general, 200 encrypted in a DM, and 100 in channel 0, plus a
    // purged 5000 that the report leaves out.
    row(u, 300, GENERAL_CHANNEL_ID);
    row(u, 200, 0, true, 9);  // an encrypted direct-message file
    row(u, 100, 0);
    exec("UPDATE media SET purged = 1 WHERE id = " + std::to_string(row(u, 5000)));
    // An upload in progress counts: its path is set at its start.
    ASSERT_TRUE(server.media->begin_upload(u, GENERAL_CHANNEL_ID, "half.bin", 40, "application/octet-stream", false, 0).ok);
    // A gone account keeps its files, without a name.
    exec("PRAGMA foreign_keys = OFF");
    row(777, 1000, GENERAL_CHANNEL_ID, false, 0, "orphan.bin");
    exec("PRAGMA foreign_keys = ON");

    const StorageStatsResponse r = report(boss);
    EXPECT_EQ(r.message, "");
    // 300 + 200 + 100 + 40 (the upload in progress) + 1000 = 1640. Encrypted files count here,
    // unlike in the quota.
    EXPECT_EQ(r.total_bytes, 1640u);
    EXPECT_EQ(r.file_count, 5u);
    EXPECT_GT(r.disk_capacity, 0u);
    // The orphan's 1000 bytes rank it above maker's 640 (300 + 200 + 100 + 40).
    ASSERT_EQ(r.top_uploaders.size(), 2u);
    EXPECT_EQ(r.top_uploaders[0].id, 777u);
    EXPECT_EQ(r.top_uploaders[0].name, "");
    EXPECT_EQ(r.top_uploaders[1].name, "maker");
    EXPECT_EQ(r.top_uploaders[1].total_bytes, 640u);
    ASSERT_EQ(r.top_channels.size(), 2u);
    // General holds three files (300, 40 and 1000 bytes). Channel 0 holds the 200 and 100, which
    // comes to 300 bytes.
    EXPECT_EQ(r.top_channels[0].name, "general");
    EXPECT_EQ(r.top_channels[0].file_count, 3u);
    EXPECT_EQ(r.top_channels[1].id, 0u);
    EXPECT_EQ(r.top_channels[1].name, "");
    EXPECT_EQ(r.top_channels[1].total_bytes, 300u);
    ASSERT_EQ(r.largest_files.size(), 5u);
    EXPECT_EQ(r.largest_files[0].filename, "orphan.bin");
    // Sorted by size, the list is 1000, 300, 200, 100, 40, so the encrypted 200-byte file is
    // third.
    EXPECT_TRUE(r.largest_files[2].is_encrypted);

    // The media volume cannot be asked: disk figures 0, the rest filled.
    std::filesystem::rename(server.config.media_dir, server.config.media_dir + ".away");
    const StorageStatsResponse blind = report(boss);
    EXPECT_EQ(blind.disk_available, 0u);
    EXPECT_EQ(blind.disk_capacity, 0u);
    EXPECT_EQ(blind.total_bytes, 1640u);
    std::filesystem::rename(server.config.media_dir + ".away", server.config.media_dir);
}

TEST_F(StorageTest, ReportListsStopAtTwentyFive) {
    Peer boss = moderator("boss", MANAGE_SERVER);
    exec("PRAGMA foreign_keys = OFF");
    // Thirty rows, each with its own uploader and channel and sizes from 10 to 39 bytes, so all
    // three lists have more than 25 candidates.
    for (int i = 0; i < 30; ++i) row(1000 + i, 10 + i, 100 + i);
    exec("PRAGMA foreign_keys = ON");
    const StorageStatsResponse r = report(boss);
    // The count covers all 30 rows, while each list stops at 25 entries, led by the 39-byte file.
    EXPECT_EQ(r.file_count, 30u);
    EXPECT_EQ(r.top_uploaders.size(), 25u);
    EXPECT_EQ(r.top_channels.size(), 25u);
    EXPECT_EQ(r.largest_files.size(), 25u);
    EXPECT_EQ(r.largest_files[0].size, 39u);
}

TEST_F(StorageTest, DeletingAFileOnceAndTwice) {
    Peer boss = moderator("boss", MANAGE_SERVER);
    const uint32_t u = boss.session->user_id;
    // 2.5 MiB, which the audit details below print as "2.5 MB".
    const std::vector<uint8_t> data(static_cast<size_t>(MIB * 5 / 2), 'x');
    const auto up = server.media->begin_upload(u, GENERAL_CHANNEL_ID, "big.gif", static_cast<uint32_t>(data.size()),
                                               "application/octet-stream", false, 0);
    ASSERT_TRUE(up.ok);
    ASSERT_TRUE(server.media->write_chunk(up.media_id, 0, data.data(), data.size()));
    ASSERT_TRUE(server.media->finalize_upload(up.media_id, false).ok);
    // A GIF library entry for the file, which the delete must remove along with it.
    exec("INSERT INTO gif_library (media_id, filename) VALUES (" + std::to_string(up.media_id) + ", 'big.gif')");
    const std::string path = server.media->get_full_path(up.media_id);

    const StorageStatsResponse done = remove(boss, up.media_id);
    EXPECT_EQ(done.message, "");
    EXPECT_EQ(done.file_count, 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The row is kept and marked purged, while the file on disk is removed.
    EXPECT_EQ(scalar(*server.db, "SELECT purged FROM media WHERE id = " + std::to_string(up.media_id)), 1);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM gif_library"), 0);
    EXPECT_EQ(text(*server.db, "SELECT target_name || '|' || details FROM audit_log WHERE action = 'media_delete' "
                               "AND target_type = 'media' AND target_id = " + std::to_string(up.media_id)),
              "big.gif|2.5 MB");

    // A second delete, or a delete of an id that was never stored, is answered with a message and
    // writes no audit row.
    EXPECT_EQ(remove(boss, up.media_id).message, "That file is already gone.");
    EXPECT_EQ(remove(boss, 123456).message, "That file is already gone.");
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = 'media_delete'"), 1);
}

}  // namespace
}  // namespace orvane::server::test
