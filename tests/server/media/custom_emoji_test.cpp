// Custom emoji against an in-process server: the upload's bounds and texts as
// one table, metadata stripping, the reply before the list and one list for
// every logged-in member, deletes with and without the prefix, and what
// happens when the set cannot be read or grows past one frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/jpeg_exif.h"
#include "common/protocol/profile_records.h"
#include "server/auth/permissions.h"
#include "server/core/rate_limiter.h"
#include "server/media/custom_emoji.h"
#include "server/media/custom_emoji_store.h"
#include "tests/server/media/upload_bytes.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// Each helper calls one server handler directly on a peer's session, then reads what reached that
// peer's client or what the database holds.
class CustomEmojiTest : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        // The Moderation limit is raised so that the long table of uploads and deletes below is
        // not cut short by the limiter partway through.
        server.rate_limiter->set_config(Rate::Moderation, {1000, 1000});
    }
    // Every upload, stored or refused, is expected to answer with exactly one
    // CustomEmojiUploadResponse on the uploader's client.
    CustomEmojiUploadResponse upload(Peer& p, const std::string& name, const Bytes& image) {
        call(&OrvaneServer::handle_custom_emoji_upload, *p.session, CustomEmojiUpload{name, image});
        return next_record<CustomEmojiUploadResponse>(*p.client, MessageType::CustomEmojiUploadResponse);
    }
    // A delete sends no direct reply, so its effects are read from the table, the list broadcasts
    // and the audit log instead.
    void remove(Peer& p, const std::string& name) {
        call(&OrvaneServer::handle_custom_emoji_delete, *p.session, CustomEmojiDelete{name});
    }
    // The names come back sorted in SQLite's default byte order, so capitals sort first ("Rocket"
    // before "ab"). The tests expect an empty table to read as "".
    std::string names() {
        return text(*server.db, "SELECT group_concat(name, ',') FROM (SELECT name FROM custom_emojis ORDER BY name)");
    }
    Bytes image_of(const std::string& name) {
        // A failed read of the set counts as an empty set here, so an unreadable store and an
        // absent name both give an empty image.
        for (const auto& e : media::all_custom_emoji(*server.db).value_or(std::vector<CustomEmojiDescriptor>{}))
            if (e.name == name) return e.image_data;
        return {};
    }
    std::vector<CustomEmojiListResponse> lists(Peer& p) {
        // Only CustomEmojiListResponse frames that reached the client before the pong are kept, so
        // the vector's size counts how many list broadcasts arrived.
        return decode_all<CustomEmojiListResponse>(frames_before_pong(*p.client), MessageType::CustomEmojiListResponse);
    }
    std::string audit() {
        // The audit log is flattened, in insertion order, into
        // action|target_type|target_id|target_name rows joined by ';'.
        return text(*server.db,
                    "SELECT group_concat(action || '|' || target_type || '|' || target_id || '|' || "
                    "target_name, ';') FROM (SELECT * FROM audit_log ORDER BY id)");
    }
};

// The cases run in order against one table, so later rows see what earlier rows stored: "a taken
// name" collides with "ab", which "2 bytes" stored. Name length is counted in bytes. "caf\xC3\xA9"
// is 5 bytes, within the length bound, yet it is refused on charset because bytes above 0x7F are
// not accepted. The built-in check is case-sensitive, so "Rocket" is stored. The image bound is
// 262144 = 256 × 1024 bytes, inclusive.
TEST_F(CustomEmojiTest, UploadBoundsAndTexts) {
    Peer keeper = moderator("keeper", MANAGE_EMOJIS);
    Peer admin = moderator("admin", ADMINISTRATOR);
    Peer plain = member("plain");
    const std::string length = "Emoji name must be 2-32 characters";
    const std::string charset = "Emoji name must be alphanumeric or underscores only";
    struct Case {
        const char* what;
        Peer* who;
        std::string name;
        Bytes image;
        std::string refusal;  // empty: stored
    };
    const Case cases[] = {
        {"no right", &plain, "fine", png_bytes(16), "You don't have permission to manage emojis"},
        {"administrator", &admin, "by_admin", png_bytes(16), ""},
        {"1 byte", &keeper, "a", png_bytes(16), length},
        {"2 bytes", &keeper, "ab", png_bytes(16), ""},
        {"32 bytes", &keeper, std::string(32, 'x'), png_bytes(16), ""},
        {"33 bytes", &keeper, std::string(33, 'y'), png_bytes(16), length},
        {"hyphen", &keeper, "a-b", png_bytes(16), charset},
        {"blank", &keeper, "a b", png_bytes(16), charset},
        {"punctuation", &keeper, "ab!", png_bytes(16), charset},
        {"byte above 0x7F", &keeper, "caf\xC3\xA9", png_bytes(16), charset},
        {"built-in id", &keeper, "rocket", png_bytes(16), "Name conflicts with a built-in emoji"},
        {"built-in id in other case", &keeper, "Rocket", png_bytes(16), ""},
        {"image at its limit", &keeper, "big", png_bytes(262144), ""},
        {"image one byte over", &keeper, "too_big", png_bytes(262145), "Image data exceeds 256KB limit"},
        {"any format", &keeper, "text_file", {'h', 'i'}, ""},
        {"empty image", &keeper, "empty", {}, "Emoji name already exists"},
        {"a taken name", &keeper, "ab", gif_bytes(), "Emoji name already exists"},
    };
    for (const Case& c : cases) {
        // Stderr is captured around each upload so the check below can reject any "[DB]" line that
        // a refusal might have logged.
        testing::internal::CaptureStderr();
        const auto r = upload(*c.who, c.name, c.image);
        // An expected refusal is no database failure.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("[DB]"), std::string::npos) << c.what;
        // Status 1 means stored and 0 means refused. The emoji id is "custom:" plus the name only
        // when the upload was stored.
        EXPECT_EQ(r.status, c.refusal.empty() ? 1 : 0) << c.what;
        EXPECT_EQ(r.message, c.refusal) << c.what;
        EXPECT_EQ(r.emoji_id, c.refusal.empty() ? "custom:" + c.name : "") << c.what;
    }
    // The six names that were stored. Every refused row, including the late duplicate of "ab", is
    // absent.
    EXPECT_EQ(names(), "Rocket,ab,big,by_admin,text_file," + std::string(32, 'x'));
    EXPECT_EQ(image_of("ab"), png_bytes(16));  // the first image stays
}

TEST_F(CustomEmojiTest, ReplyThenOneListForEveryMember) {
    Peer keeper = moderator("keeper", MANAGE_EMOJIS);
    Peer watcher = member("watcher");
    drain_all();
    // Comparing against the output of strip_jpeg_exif_buffer proves the server stored the stripped
    // bytes. The size assertion makes sure this JPEG actually carries metadata to strip.
    const Bytes jpeg = jpeg_bytes(200);
    const Bytes clean = strip_jpeg_exif_buffer(jpeg);
    ASSERT_LT(clean.size(), jpeg.size());
    ASSERT_EQ(upload(keeper, "zeta", png_bytes(40)).status, 1);
    // The list broadcast caused by "zeta" is drained, so the frames read below come only from the
    // "alpha" upload.
    drain_all();

    // The handler is called directly instead of through upload(), so the uploader's whole frame
    // sequence can be checked rather than just its reply.
    call(&OrvaneServer::handle_custom_emoji_upload, *keeper.session, CustomEmojiUpload{"alpha", jpeg});
    const auto types = types_of(frames_before_pong(*keeper.client));
    // The uploader gets exactly two frames: its reply first, then the same list broadcast every
    // other member gets.
    const std::vector<uint16_t> want = {static_cast<uint16_t>(MessageType::CustomEmojiUploadResponse),
                                        static_cast<uint16_t>(MessageType::CustomEmojiListResponse)};
    EXPECT_EQ(types, want);
    // The watcher, who uploaded nothing, still receives exactly one list carrying the whole set.
    const auto seen = lists(watcher);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].emojis.size(), 2u);
    // "alpha" comes first although it was uploaded after "zeta", which matches ordering by name.
    const CustomEmojiDescriptor& a = seen[0].emojis[0];
    EXPECT_EQ(a.emoji_id, "custom:alpha");
    EXPECT_EQ(a.name, "alpha");
    EXPECT_EQ(a.image_data, clean);
    EXPECT_EQ(a.image_size, clean.size());
    EXPECT_EQ(seen[0].emojis[1].image_data, png_bytes(40));  // not a JPEG: byte for byte

    // At login, the same list to that one session.
    server.send_custom_emoji_list(*watcher.session);
    const auto own = lists(watcher);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].emojis.size(), 2u);
}

TEST_F(CustomEmojiTest, DeleteWithOrWithoutPrefix) {
    Peer keeper = moderator("keeper", MANAGE_EMOJIS);
    Peer plain = member("plain");
    ASSERT_EQ(upload(keeper, "one", png_bytes(16)).status, 1);
    ASSERT_EQ(upload(keeper, "two", png_bytes(16)).status, 1);
    drain_all();

    // The member has no right here, so nothing happens: no delete and not even a reply.
    remove(plain, "one");  // no right: nothing, not even a reply
    EXPECT_TRUE(types_of(frames_before_pong(*plain.client)).empty());
    EXPECT_EQ(names(), "one,two");

    // A leading "custom:" is accepted, so the id form and the bare name both delete. "custom:none"
    // matches no row.
    remove(keeper, "custom:one");
    remove(keeper, "two");
    remove(keeper, "custom:none");
    EXPECT_EQ(names(), "");
    // Each of the three keeper deletes broadcasts a list, even the one that matched nothing. After
    // the first, one emoji remains; after the last, the list is empty.
    const auto seen = lists(plain);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].emojis.size(), 1u);
    EXPECT_TRUE(seen[2].emojis.empty());
    // Every delete is audited with the name exactly as sent, prefix included, even when nothing
    // matched. Every target_id is 0.
    EXPECT_EQ(audit(),
              "emoji_upload|emoji|0|one;emoji_upload|emoji|0|two;emoji_delete|emoji|0|custom:one;"
              "emoji_delete|emoji|0|two;emoji_delete|emoji|0|custom:none");
}

// An unreadable set sends nothing, rather than an empty set that would wipe
// every member's emoji.
TEST_F(CustomEmojiTest, UnreadableSetSendsNoList) {
    Peer keeper = moderator("keeper", MANAGE_EMOJIS);
    drain_all();
    // Renaming the table makes every read of the set fail. Both the login-time send and the
    // delete's broadcast must then send nothing at all.
    exec("ALTER TABLE custom_emojis RENAME TO custom_emojis_away");
    server.send_custom_emoji_list(*keeper.session);
    remove(keeper, "gone");
    EXPECT_TRUE(types_of(frames_before_pong(*keeper.client)).empty());
}

// The whole set travels in one frame, so it stops growing at its bound.
TEST_F(CustomEmojiTest, SetStopsAtTheListBound) {
    Peer keeper = moderator("keeper", MANAGE_EMOJIS);
    const uint64_t per_row = 262144;
    // The inserted rows fill CUSTOM_EMOJI_LIST_MAX_BYTES minus one 262144-byte image. A 64-byte
    // image still fits in the frame, but a further 262144 bytes on top of that would pass the
    // bound.
    const uint64_t rows = media::CUSTOM_EMOJI_LIST_MAX_BYTES / per_row - 1;
    for (uint64_t i = 0; i < rows; ++i)
        exec("INSERT INTO custom_emojis (name, image_data, uploader_id, created_at) VALUES ('e" + std::to_string(i) +
             "', zeroblob(" + std::to_string(per_row) + "), " + std::to_string(keeper.session->user_id) + ", 0)");
    EXPECT_EQ(upload(keeper, "small", png_bytes(64)).status, 1);
    const auto full = upload(keeper, "large", png_bytes(262144));
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.message, "Custom emoji list is full");
    drain_all();
    server.send_custom_emoji_list(*keeper.session);
    const auto seen = lists(keeper);
    ASSERT_EQ(seen.size(), 1u);
    // The list holds the inserted rows plus "small". "large" was never stored.
    EXPECT_EQ(seen[0].emojis.size(), rows + 1);
}

}  // namespace
}  // namespace orvane::server::test
