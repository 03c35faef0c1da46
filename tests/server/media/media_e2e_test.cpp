// Uploads, the GIF library and the storage report against the real binary
// over TLS: a JPEG stripped of its metadata with its preview kept, a GIF
// tagged and found, a stranger's completion ignored, a refusal, and a
// manager deleting a file and reading the fresh report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/protocol/gif_records.h"
#include "common/protocol/health_records.h"
#include "common/protocol/media_records.h"
#include "tests/server/media/upload_bytes.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"

namespace orvane::test {
namespace {

using server::test::Bytes;
using server::test::gif_bytes;
using server::test::jpeg_bytes;
using server::test::png_bytes;

class MediaE2E : public E2eServer {
protected:
    MediaUploadAck start(E2eMember& m, const MediaUploadStart& s) {
        EXPECT_TRUE(send_record(m.client, MessageType::MediaUploadStart, s));
        return next_record<MediaUploadAck>(m.client, MessageType::MediaUploadAck, 10000);
    }
    // The whole upload in 64 KiB chunks; the result.
    MediaUploadResult upload(E2eMember& m, MediaUploadStart s, const Bytes& data, MediaUploadComplete done = {}) {
        s.size = static_cast<uint32_t>(data.size());
        const MediaUploadAck ack = start(m, s);
        EXPECT_TRUE(ack.success) << ack.message;
        for (size_t at = 0; at < data.size(); at += 65536) {
            const size_t n = std::min<size_t>(65536, data.size() - at);
            EXPECT_TRUE(send_record(m.client, MessageType::MediaUploadChunk,
                                    MediaUploadChunk{ack.media_id, static_cast<uint32_t>(at),
                                                     Bytes(data.begin() + at, data.begin() + at + n)}));
        }
        done.media_id = ack.media_id;
        EXPECT_TRUE(send_record(m.client, MessageType::MediaUploadComplete, done));
        return next_record<MediaUploadResult>(m.client, MessageType::MediaUploadResult, 10000);
    }
    StorageStatsResponse report(E2eMember& m) {
        EXPECT_TRUE(m.client.send_frame(static_cast<uint16_t>(MessageType::StorageStatsRequest), BinaryWriter{}));
        return next_record<StorageStatsResponse>(m.client, MessageType::StorageStatsResponse, 10000);
    }
    std::vector<GifLibraryEntry> search(E2eMember& m, const std::string& query) {
        EXPECT_TRUE(send_record(m.client, MessageType::GifLibrarySearchRequest, GifLibrarySearchRequest{query, 0}));
        return next_record<GifLibraryListResponse>(m.client, MessageType::GifLibraryListResponse, 10000).entries;
    }
    static const StorageFile* file_named(const StorageStatsResponse& r, const std::string& name) {
        for (const StorageFile& f : r.largest_files)
            if (f.filename == name) return &f;
        return nullptr;
    }
};

TEST_F(MediaE2E, UploadTagReportAndDelete) {
    E2eMember owner("owner"), mia("mia");  // the first account is the owner and an administrator
    enter(owner);
    enter(mia);

    // Mia may not upload for the server's own use.
    const MediaUploadAck refused = start(mia, {"a.ogg", 4, "audio/ogg", 0, false, 0});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "You don't have permission to manage the soundboard");

    // A JPEG with metadata, a valid thumbnail and a 256 KiB PNG preview.
    const Bytes photo = jpeg_bytes(65000);
    const MediaUploadResult jpeg = upload(owner, {"photo.jpg", 0, "image/jpeg", 1, false, 0}, photo,
                                          {0, "", {'B', 'M', 1, 2}, png_bytes(262144), "image/png"});
    ASSERT_TRUE(jpeg.success) << jpeg.message;

    // A stranger's completion of an upload in progress changes nothing.
    const MediaUploadAck pending = start(owner, {"wait.txt", 3, "text/plain", 1, false, 0});
    ASSERT_TRUE(pending.success);
    ASSERT_TRUE(send_record(mia.client, MessageType::MediaUploadComplete,
                            MediaUploadComplete{pending.media_id, "", {}, {}, ""}));
    EXPECT_TRUE(decode_all<MediaUploadResult>(drain(mia), MessageType::MediaUploadResult).empty());

    const MediaUploadResult gif = upload(owner, {"SPOILER_wave.gif", 0, "image/gif", 1, false, 0}, gif_bytes());
    ASSERT_TRUE(gif.success) << gif.message;
    drain(mia);
    ASSERT_TRUE(send_record(owner.client, MessageType::GifLibraryTagRequest, GifLibraryTagRequest{gif.media_id, "hello"}));
    EXPECT_EQ(all_of<GifLibraryUpdatedBroadcast>(mia, MessageType::GifLibraryUpdatedBroadcast).size(), 1u);
    const auto found = search(mia, "HELLO");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].filename, "wave.gif");

    const StorageStatsResponse before = report(owner);
    const StorageFile* stored = file_named(before, "photo.jpg");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->size, jpeg_bytes(0).size());  // stripped, and the size follows
    const StorageFile* preview = file_named(before, "preview.png");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->size, 262144u);
    EXPECT_NE(file_named(before, "wait.txt"), nullptr);  // in progress, counted
    EXPECT_GT(before.disk_capacity, 0u);

    ASSERT_TRUE(send_record(owner.client, MessageType::StorageMediaDelete, StorageMediaDelete{gif.media_id}));
    const StorageStatsResponse after = next_record<StorageStatsResponse>(owner.client, MessageType::StorageStatsResponse, 10000);
    EXPECT_EQ(after.message, "");
    EXPECT_EQ(after.file_count + 1, before.file_count);
    EXPECT_EQ(file_named(after, "SPOILER_wave.gif"), nullptr);
    EXPECT_TRUE(search(mia, "").empty());
    // Mia lacks MANAGE_SERVER: the route drops her request without a word.
    EXPECT_TRUE(mia.client.send_frame(static_cast<uint16_t>(MessageType::StorageStatsRequest), BinaryWriter{}));
    EXPECT_TRUE(decode_all<StorageStatsResponse>(drain(mia), MessageType::StorageStatsResponse).empty());
}

}  // namespace
}  // namespace orvane::test
