// Upload requests against an in-process server: the start's refusals in
// their order, where an upload is filed, and what a completion keeps of
// its thumbnail and preview, with the JPEG stripped on or off the pool.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/protocol/media_records.h"
#include "server/admin/member_gate.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/core/rate_limiter.h"
#include "server/media/media_store.h"
#include "server/social/dm_relay.h"
#include "tests/server/media/upload_bytes.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// A shorter name for the general channel's id, used in the request literals below.
constexpr uint32_t GENERAL = GENERAL_CHANNEL_ID;

class UploadTest : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        // @everyone may talk but not upload, so each right below is the one granted.
        ASSERT_TRUE(server.roles->update_role(EVERYONE_ROLE_ID, "@everyone", SEND_MESSAGES | READ_HISTORY, "#99AAB5"));
    }

    MediaUploadAck start(Peer& p, const MediaUploadStart& r) {
        call(&OrvaneServer::handle_media_upload_start, *p.session, r);
        return next_record<MediaUploadAck>(*p.client, MessageType::MediaUploadAck);
    }
    // The whole payload is sent as one chunk at offset 0.
    void send_bytes(Peer& p, uint64_t id, const Bytes& data) {
        call(&OrvaneServer::handle_media_upload_chunk, *p.session, MediaUploadChunk{id, 0, data});
    }
    // Start, one chunk and completion; the result once the pool has run.
    MediaUploadResult upload(Peer& p, MediaUploadStart s, const Bytes& data, MediaUploadComplete c = {}) {
        // The declared size is always taken from the data, so callers can leave it at 0. The
        // completion's media_id is overwritten with the id from the ack.
        s.size = static_cast<uint32_t>(data.size());
        const MediaUploadAck ack = start(p, s);
        EXPECT_TRUE(ack.success) << ack.message;
        send_bytes(p, ack.media_id, data);
        c.media_id = ack.media_id;
        call(&OrvaneServer::handle_media_upload_complete, *p.session, c);
        // The completion's work may run on the pool, so settle() comes before the result is read.
        settle();
        return next_record<MediaUploadResult>(*p.client, MessageType::MediaUploadResult);
    }
    int64_t column(uint64_t id, const std::string& expr) {
        return scalar(*server.db, "SELECT " + expr + " FROM media WHERE id = " + std::to_string(id));
    }
};

TEST_F(UploadTest, StartRefusalsCarryTheirCauseInOrder) {
    struct Case {
        const char* name;
        uint64_t bits;
        MediaUploadStart request;
        std::string expected;
    };
    const std::string quota_text =
        "Your file storage on this server is full (0.0 of 1 MB used). Ask an admin to free space or raise your limit.";
    // Each case gets a fresh member holding only `bits`, and each is refused by the first check it
    // fails. A bad conversation id is refused even with both upload rights. The MIME type decides
    // which right is needed, and "Image/PNG" in capitals is judged as a file rather than media.
    // Channel 0 needs the soundboard right. Rules that are still pending, then the quota, come
    // last.
    const Case cases[] = {
        {"stranger", UPLOAD_FILES | UPLOAD_MEDIA, {"a.txt", 5, "text/plain", GENERAL, false, 999},
         "Not a participant of this conversation"},
        {"filer", UPLOAD_FILES, {"a.png", 5, "image/png", GENERAL, false, 0}, "You don't have permission to upload media"},
        {"imager", UPLOAD_MEDIA, {"a.pdf", 5, "application/pdf", GENERAL, false, 0},
         "You don't have permission to upload files"},
        {"capital", UPLOAD_MEDIA, {"a.png", 5, "Image/PNG", GENERAL, false, 0},
         "You don't have permission to upload files"},
        {"nowhere", UPLOAD_FILES | UPLOAD_MEDIA, {"a.ogg", 5, "audio/ogg", 0, false, 0},
         "You don't have permission to manage the soundboard"},
        {"rules", UPLOAD_FILES, {"a.txt", 5, "text/plain", GENERAL, false, 0}, admin::RULES_PENDING_TEXT},
        // An encrypted flag on a plain channel is ignored: the quota still applies.
        {"over", UPLOAD_FILES, {"a.txt", 2 * 1048576, "text/plain", GENERAL, true, 0}, quota_text},
    };
    server.config.user_storage_quota_mb = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer p = moderator(c.name, c.bits);
        // Only the "rules" case loads rules with a nonzero version. The others clear them, so the
        // rules check does not refuse anyone else.
        const bool rules = std::string(c.name) == "rules";
        server.server_rules.load(rules ? "Be kind." : "", rules ? 1 : 0);
        const MediaUploadAck ack = start(p, c.request);
        EXPECT_FALSE(ack.success);
        EXPECT_EQ(ack.media_id, 0u);
        EXPECT_EQ(ack.message, c.expected);
    }
    // No refused start leaves a media row behind.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM media"), 0);
}

TEST_F(UploadTest, TheFourthStartInASecondIsRateLimited) {
    Peer p = moderator("quick", UPLOAD_FILES);
    // Three starts pass and the fourth in the same second is refused.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(start(p, {"a.txt", 5, "text/plain", GENERAL, false, 0}).success) << i;
    const MediaUploadAck fourth = start(p, {"a.txt", 5, "text/plain", GENERAL, false, 0});
    EXPECT_FALSE(fourth.success);
    EXPECT_EQ(fourth.message, "Upload rate limit exceeded. Please wait.");
}

// The name is cut to its last component and cleared of control bytes before
// the whitelist (here: .png only) judges it; what is left is what downloaders
// get back.
TEST_F(UploadTest, TheNameIsCleanedBeforeTheWhitelistJudgesIt) {
    server.media->set_whitelist(ServerConfig::FileWhitelistMode::Custom, {".png"}, 100);
    const std::string refused = "File type not allowed by server whitelist";
    struct Case {
        const char* what;
        std::string sent;
        std::string stored;  // empty: refused with the whitelist's text
    };
    // Each case shows the name as sent and as stored. A NUL byte is dropped rather than cutting
    // the name short, so "evil.exe\0.png" is judged and stored as "evil.exe.png". 255 bytes is the
    // longest name accepted.
    const Case cases[] = {
        {"plain", "cat.png", "cat.png"},
        {"traversal", "../../../../etc/cron.d/x.png", "x.png"},
        {"backslashes", "..\\..\\Windows\\x.png", "x.png"},
        {"mixed separators", "a/b\\c/d.png", "d.png"},
        {"zero byte hiding the type", std::string("evil.exe\0.png", 13), "evil.exe.png"},
        {"controls and DEL dropped", "p\x01h\x1Fo\x7Fto.png\r\n", "photo.png"},
        {"trailing control no longer hides .png", "photo.png\x01", "photo.png"},
        {"type judged after the cut", "a.png\\b.exe", ""},
        {"folder only", "x.png/", ""},
        {"backslash only", "\\", ""},
        {"controls only", std::string("\0\x01\x7F", 3), ""},
        {"dot dot", "../..", ""},
        {"empty", "", ""},
        {"255 bytes, filed under a name that fits", std::string(251, 'n') + ".png", std::string(251, 'n') + ".png"},
        {"256 bytes", std::string(252, 'n') + ".png", ""},
    };
    // Each case uses a fresh member, since one member's fourth start in a second would be rate
    // limited.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer p = moderator("namer" + std::to_string(++n), UPLOAD_MEDIA);
        const MediaUploadAck ack = start(p, {c.sent, 5, "image/png", GENERAL, false, 0});
        EXPECT_EQ(ack.success, !c.stored.empty()) << ack.message;
        EXPECT_EQ(ack.message, c.stored.empty() ? refused : "");
        if (ack.success) {
            EXPECT_EQ(text(*server.db, "SELECT filename FROM media WHERE id = " + std::to_string(ack.media_id)),
                      c.stored);
        }
    }

    // An encrypted upload skips the whitelist, not the cleaning.
    Peer a = moderator("sealer", 0);
    Peer b = member("reader");
    const auto dm = server.dm_relay->create_conversation(a.session->user_id, {b.session->user_id}, {});
    ASSERT_TRUE(dm.success) << dm.error;
    const MediaUploadAck sealed = start(a, {"../x.bin", 5, "application/octet-stream", 0, true, dm.conversation_id});
    ASSERT_TRUE(sealed.success) << sealed.message;
    EXPECT_EQ(text(*server.db, "SELECT filename FROM media WHERE id = " + std::to_string(sealed.media_id)), "x.bin");
    // A name that leaves nothing after cleaning is refused with the whitelist's text even though
    // the whitelist is skipped.
    const MediaUploadAck nameless = start(a, {"dir/", 5, "application/octet-stream", 0, true, dm.conversation_id});
    EXPECT_FALSE(nameless.success);
    EXPECT_EQ(nameless.message, refused);

    // The refusal's log line quotes 255 bytes of a 60 KB name.
    Peer p = moderator("longname", UPLOAD_MEDIA);
    // Stdout is captured to check that the refusal's log line quotes at most 255 bytes of the
    // name.
    testing::internal::CaptureStdout();
    const MediaUploadAck long_name = start(p, {std::string(60000, 'n') + ".png", 5, "image/png", GENERAL, false, 0});
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(long_name.message, refused);
    EXPECT_NE(log.find("[Media] Upload rejected for '" + std::string(255, 'n') + "'"), std::string::npos) << log.size();
    EXPECT_EQ(log.find(std::string(256, 'n')), std::string::npos);
}

TEST_F(UploadTest, AConversationUploadIsFiledWithoutItsChannel) {
    Peer a = moderator("ann", 0);
    Peer b = member("bob");
    const auto dm = server.dm_relay->create_conversation(a.session->user_id, {b.session->user_id}, {});
    ASSERT_TRUE(dm.success) << dm.error;
    // The general channel is sent, but a conversation upload is filed under channel 0, with the
    // conversation id and the encrypted flag.
    const MediaUploadAck ack = start(a, {"a.bin", 5, "application/octet-stream", GENERAL, true, dm.conversation_id});
    ASSERT_TRUE(ack.success) << ack.message;
    EXPECT_EQ(column(ack.media_id, "channel_id"), 0);
    EXPECT_EQ(column(ack.media_id, "dm_conversation_id"), static_cast<int64_t>(dm.conversation_id));
    EXPECT_EQ(column(ack.media_id, "is_encrypted"), 1);

    Peer c = moderator("cat", UPLOAD_FILES);
    // Without a conversation, the encrypted flag is stored as 0.
    const MediaUploadAck plain = start(c, {"b.bin", 5, "application/octet-stream", GENERAL, true, 0});
    ASSERT_TRUE(plain.success) << plain.message;
    EXPECT_EQ(column(plain.media_id, "is_encrypted"), 0);
}

TEST_F(UploadTest, CompletionKeepsOnlyValidThumbnailsAndPreviews) {
    // A high media rate lets the many uploads below go through without being rate limited.
    server.rate_limiter->set_config(Rate::Media, {100, 100});
    Peer p = moderator("pix", UPLOAD_MEDIA | UPLOAD_FILES);
    Peer q = member("quinn");
    const auto dm = server.dm_relay->create_conversation(p.session->user_id, {q.session->user_id}, {});
    ASSERT_TRUE(dm.success);
    const Bytes photo = jpeg_bytes(100);

    // A JPEG in a channel: its metadata goes, a 3-byte thumbnail is dropped,
    // and a 256 KiB PNG preview becomes a row of its own.
    MediaUploadComplete with_preview{0, "", {0x89, 'P', 'N'}, png_bytes(262144), "image/png"};
    const MediaUploadResult jpeg = upload(p, {"photo.jpg", 0, "image/jpeg", GENERAL, false, 0}, photo, with_preview);
    ASSERT_TRUE(jpeg.success) << jpeg.message;
    // The 100-byte APP1 is removed, so the stored size equals a JPEG with no APP1: 8 + 9 = 17
    // bytes.
    EXPECT_EQ(column(jpeg.media_id, "size_bytes"), static_cast<int64_t>(jpeg_bytes(0).size()));
    EXPECT_EQ(column(jpeg.media_id, "thumbnail IS NULL"), 1);
    const int64_t preview = column(jpeg.media_id, "preview_id");
    ASSERT_NE(preview, 0);
    // The preview is exactly 262144 bytes, which is within the bound, so it becomes its own media
    // row with that size.
    EXPECT_EQ(column(static_cast<uint64_t>(preview), "size_bytes"), 262144);

    struct Case {
        const char* name;
        MediaUploadStart start;
        Bytes data;
        Bytes preview;
    };
    // Each case drops the preview: a GIF, an upload to a conversation, a preview one byte over
    // 262144, and a preview that is not a PNG.
    const Case ignored[] = {
        {"gif", {"a.gif", 0, "image/gif", GENERAL, false, 0}, gif_bytes(), png_bytes(64)},
        {"conversation", {"a.png", 0, "image/png", 0, false, dm.conversation_id}, png_bytes(16), png_bytes(64)},
        {"too big", {"b.jpg", 0, "image/jpeg", GENERAL, false, 0}, jpeg_bytes(0), png_bytes(262145)},
        {"not a png", {"c.jpg", 0, "image/jpeg", GENERAL, false, 0}, jpeg_bytes(0), jpeg_bytes(0)},
    };
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.name);
        // A 4-byte "BM" thumbnail is kept whatever happens to the preview.
        MediaUploadComplete done{0, "", {'B', 'M', 0, 0}, c.preview, "image/png"};
        const MediaUploadResult r = upload(p, c.start, c.data, done);
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_EQ(column(r.media_id, "preview_id"), 0);
        EXPECT_EQ(column(r.media_id, "length(thumbnail)"), 4);
    }
}

// A thumbnail travels with every broadcast of its file: one past the
// preview's bound is dropped as an invalid one is, and the upload succeeds.
TEST_F(UploadTest, ThumbnailsPastThePreviewBoundAreDropped) {
    // Same rate setting as above, so the four uploads are not refused.
    server.rate_limiter->set_config(Rate::Media, {100, 100});
    Peer p = moderator("thumbs", UPLOAD_MEDIA);
    struct Case {
        std::size_t bytes;
        int64_t stored;  // the stored thumbnail's length; 0: none
    };
    // 262144 bytes is the largest thumbnail kept. At 262145 or more, nothing is stored and the
    // upload still succeeds.
    for (const Case& c : {Case{200 * 1024, 200 * 1024}, Case{262144, 262144}, Case{262145, 0}, Case{1 << 20, 0}}) {
        SCOPED_TRACE(c.bytes);
        MediaUploadComplete done{0, "", png_bytes(c.bytes), {}, ""};
        const MediaUploadResult r = upload(p, {"a.png", 0, "image/png", GENERAL, false, 0}, png_bytes(16), done);
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_EQ(column(r.media_id, "COALESCE(length(thumbnail), 0)"), c.stored);
    }
}

TEST_F(UploadTest, OnlyTheUploaderCompletes) {
    Peer owner = moderator("up", UPLOAD_FILES);
    Peer other = moderator("other", UPLOAD_FILES);
    const MediaUploadAck ack = start(owner, {"a.txt", 3, "text/plain", GENERAL, false, 0});
    ASSERT_TRUE(ack.success);
    // The chunk and completion come from a member who did not start the upload. Both are ignored,
    // and that member gets no result frame.
    call(&OrvaneServer::handle_media_upload_chunk, *other.session, MediaUploadChunk{ack.media_id, 0, {'x', 'y', 'z'}});
    call(&OrvaneServer::handle_media_upload_complete, *other.session, MediaUploadComplete{ack.media_id, "", {}, {}, ""});
    EXPECT_TRUE(decode_all<MediaUploadResult>(frames_before_pong(*other.client), MessageType::MediaUploadResult).empty());
    EXPECT_TRUE(server.media->is_uploader(ack.media_id, owner.session->user_id));
    // The stranger's chunk was not written: the owner's own completes the file.
    send_bytes(owner, ack.media_id, {'a', 'b', 'c'});
    call(&OrvaneServer::handle_media_upload_complete, *owner.session, MediaUploadComplete{ack.media_id, "", {}, {}, ""});
    EXPECT_TRUE(next_record<MediaUploadResult>(*owner.client, MessageType::MediaUploadResult).success);
}

TEST_F(UploadTest, WithThePoolFullTheJpegIsStrippedAndAnsweredAtOnce) {
    Peer p = moderator("busy", UPLOAD_MEDIA);
    const Bytes photo = jpeg_bytes(500);
    const MediaUploadAck ack = start(p, {"busy.jpg", static_cast<uint32_t>(photo.size()), "image/jpeg", GENERAL, false, 0});
    ASSERT_TRUE(ack.success);
    send_bytes(p, ack.media_id, photo);

    // Every task submitted blocks on this shared future until release, so the pool stays full.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    int held = 0;
    while (server.work_pool->submit([gate] { gate.wait(); }, {})) ++held;
    ASSERT_GT(held, 0);
    call(&OrvaneServer::handle_media_upload_complete, *p.session, MediaUploadComplete{ack.media_id, "", {}, {}, ""});
    // Answered and stripped inside the request, before any pass drains the pool.
    EXPECT_EQ(column(ack.media_id, "size_bytes"), static_cast<int64_t>(jpeg_bytes(0).size()));
    release.set_value();
    EXPECT_TRUE(next_record<MediaUploadResult>(*p.client, MessageType::MediaUploadResult).success);
    // settle() lets the held tasks finish once they are released.
    settle();
}

}  // namespace
}  // namespace orvane::server::test
