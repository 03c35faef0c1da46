// Posting in process: one row per posting rule, in the order the handler
// applies them, each with its notice or silence and what reached the
// channel; then the plain and encrypted paths' own results.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/read_marker_store.h"
#include "server/core/rate_limiter.h"
#include "server/db/pass_transaction.h"
#include "tests/server/channels/poster_fixture.h"
#include "tests/support/statement_trace.h"

namespace orvane::server::test {
namespace {

// Drives handle_text_message in process from alice's session, whose user each test replaces
// through fresh_user, and reads back what the server sent to her client and others. Helpers build
// requests: upload inserts media rows owned by a given user, text targets a named channel,
// with_embeds and with_thumbnails fill size-limited parts, and sealed makes an encrypted request
// for the secret channel. seen sorts newly arrived frames into notices, broadcasts and read-marker
// updates, and stored counts message rows. ChecksInOrder runs one Check per posting rule,
// resetting shared state before each; the other tests cover oversized posts, repeated files,
// slow-mode stamps, the plain and encrypted paths, and read markers inside a PassTransaction.
class PostingTest : public PosterFixture {
public:
    PostingTest() : PosterFixture(10) {}

    // Inserts one media row owned by uploader; a nonzero thumbnail_bytes stores a zero-filled blob
    // of that size via zeroblob, otherwise the thumbnail is NULL. The id is read back as max(id).
    uint64_t upload(uint32_t uploader, bool encrypted = false, std::size_t thumbnail_bytes = 0) {
        exec("INSERT INTO media (filename, stored_path, mime_type, size_bytes, uploader_id, uploaded_at, "
             "is_encrypted, thumbnail) VALUES ('a.png', 'x', 'image/png', 3, " +
             std::to_string(uploader) + ", 1, " + (encrypted ? "1" : "0") + ", " +
             (thumbnail_bytes ? "zeroblob(" + std::to_string(thumbnail_bytes) + ")" : std::string("NULL")) + ")");
        return static_cast<uint64_t>(scalar(*server.db, "SELECT max(id) FROM media"));
    }
    // A short text naming two files whose thumbnails take `each` bytes.
    TextMessageSend with_thumbnails(uint32_t uploader, std::size_t each) {
        TextMessageSend m = text("general");
        m.attachment_ids = {upload(uploader, false, each), upload(uploader, false, each)};
        return m;
    }
    // Each call adds a distinct row, so n ids never repeat.
    std::vector<uint64_t> uploads(uint32_t uploader, int n) {
        std::vector<uint64_t> ids;
        for (int i = 0; i < n; ++i) ids.push_back(upload(uploader));
        return ids;
    }
    TextMessageSend text(const std::string& name, std::string content = "hello") {
        TextMessageSend m;
        m.channel_id = channel.at(name);
        m.content = std::move(content);
        return m;
    }
    // `embeds` embeds of `fields` fields, every string `bytes` long.
    TextMessageSend with_embeds(size_t embeds, size_t fields, size_t bytes) {
        TextMessageSend m = text("general");
        const std::string s(bytes, 'e');
        // Every string in each embed and each field is the same `bytes`-long run of 'e'; the 7 is
        // fixed in every embed.
        m.embeds.assign(embeds, MessageEmbed{s, s, 7, s, s, std::vector<EmbedField>(fields, EmbedField{s, s, true})});
        return m;
    }
    // Only encrypted_content is set; plain content stays empty.
    TextMessageSend sealed(size_t bytes) {
        TextMessageSend m;
        m.channel_id = channel.at("secret");
        m.encrypted_content.assign(bytes, 0x5A);
        return m;
    }

    struct Seen {
        std::vector<std::string> notices;
        std::vector<TextMessageBroadcast> broadcasts;
        std::vector<ChannelReadMarkerUpdated> markers;
    };
    // Each call yields only frames that arrived since the previous call, which the tests rely on
    // when they call seen repeatedly; frames of other types are skipped.
    Seen seen(TestClient& c) {
        Seen s;
        for (const Frame& f : frames_before_pong(c)) {
            if (f.type == static_cast<uint16_t>(MessageType::ServerNotice)) s.notices.push_back(decode<ServerNotice>(f).text);
            if (f.type == static_cast<uint16_t>(MessageType::TextMessageBroadcast))
                s.broadcasts.push_back(decode<TextMessageBroadcast>(f));
            if (f.type == static_cast<uint16_t>(MessageType::ChannelReadMarkerUpdated))
                s.markers.push_back(decode<ChannelReadMarkerUpdated>(f));
        }
        return s;
    }
    int64_t stored() { return scalar(*server.db, "SELECT count(*) FROM messages"); }
};

// Dropped leaves no row and no broadcast, Stored leaves one of each, Relayed a broadcast with no
// row, as encrypted posts do.
enum class Outcome { Dropped, Stored, Relayed };

struct Check {
    const char* name;
    // Prepares the server for the fresh member and returns its request.
    std::function<TextMessageSend(PostingTest&, uint32_t user)> setup;
    Outcome outcome;
    std::string notice = "";  // empty: silence
};

// Each row breaks one rule against a fresh user, and the notice column pins down which rules speak
// to the poster and which drop silently.
TEST_F(PostingTest, ChecksInOrder) {
    using T = PostingTest;
    const std::string lockdown_notice =
        "The server is in lockdown, and new accounts cannot post yet. You can post in 24 hours.";
    const std::vector<Check> checks = {
        // size
        {"4096 bytes", [](T& t, uint32_t) { return t.text("general", std::string(4096, 'a')); }, Outcome::Stored},
        {"4097 bytes", [](T& t, uint32_t) { return t.text("general", std::string(4097, 'a')); }, Outcome::Dropped},
        {"empty", [](T& t, uint32_t) { return t.text("general", ""); }, Outcome::Dropped},
        {"blanks only", [](T& t, uint32_t) { return t.text("general", " \t\r\n\v\f"); }, Outcome::Dropped},
        {"blanks with an attachment",
         [](T& t, uint32_t u) {
             TextMessageSend m = t.text("general", " \n");
             m.attachment_ids = {t.upload(u)};
             return m;
         },
         Outcome::Stored},
        {"encrypted 0 bytes", [](T& t, uint32_t) { return t.sealed(0); }, Outcome::Dropped},
        {"encrypted 65537 bytes", [](T& t, uint32_t) { return t.sealed(65537); }, Outcome::Dropped},
        {"encrypted 65536 bytes",
         [](T& t, uint32_t u) {
             // The user joins the secret channel first, so membership cannot be what decides this
             // row.
             t.server.channels->add_channel_member(t.channel["secret"], u);
             return t.sealed(65536);
         },
         Outcome::Relayed},
        // rate limit
        {"rate limited",
         [](T& t, uint32_t u) {
             // Ten allowances of the Message rate are spent under the user's id string before the
             // handler asks for its own.
             for (int i = 0; i < 10; ++i) t.server.rate_limiter->allow(Rate::Message, std::to_string(u));
             return t.text("general");
         },
         Outcome::Dropped},
        // rights and mutes
        {"text-muted",
         [](T& t, uint32_t u) {
             // Muted by the owner; the post is dropped with no notice.
             EXPECT_TRUE(t.server.roles->set_mute(u, MuteType::Text, true, t.owner, 0, ""));
             return t.text("general");
         },
         Outcome::Dropped},
        // member gating
        {"lockdown holds a new account",
         [](T& t, uint32_t) {
             // Lockdown plus a creation time of now makes the account new; the loop resets both
             // before the next row.
             t.server.config.lockdown = true;
             t.alice.session->created_at = now_ms();
             return t.text("general");
         },
         Outcome::Dropped, lockdown_notice},
        // channel access
        {"unknown channel",
         [](T& t, uint32_t) {
             TextMessageSend m = t.text("general");
             m.channel_id = 9999;
             return m;
         },
         Outcome::Dropped},
        {"private, not a member", [](T& t, uint32_t) { return t.text("private"); }, Outcome::Dropped},
        {"private, a member",
         [](T& t, uint32_t u) {
             t.server.channels->add_channel_member(t.channel["private"], u);
             return t.text("private");
         },
         Outcome::Stored},
        {"private, an administrator",
         [](T& t, uint32_t u) {
             // The administrator role reaches a private channel without membership, but the next
             // row shows it does not reach an encrypted one.
             t.server.roles->assign_role(u, ADMIN_ROLE_ID, 0);
             return t.text("private");
         },
         Outcome::Stored},
        {"encrypted, an administrator who is no member",
         [](T& t, uint32_t u) {
             t.server.roles->assign_role(u, ADMIN_ROLE_ID, 0);
             return t.sealed(16);
         },
         Outcome::Dropped},
        {"send denied in the channel",
         [](T& t, uint32_t) {
             // An override on role 0 in hybrid with deny 1 is enough to drop the post.
             t.exec("INSERT INTO channel_permission_overrides (channel_id, role_id, allow, deny) VALUES (" +
                    std::to_string(t.channel["hybrid"]) + ", 0, 0, 1)");
             return t.text("hybrid");
         },
         Outcome::Dropped},
        // attachments
        {"10 attachments",
         [](T& t, uint32_t u) {
             TextMessageSend m = t.text("general");
             // Ten files is the most a post takes; the next row's eleven are refused.
             m.attachment_ids = t.uploads(u, 10);
             return m;
         },
         Outcome::Stored},
        {"11 attachments",
         [](T& t, uint32_t u) {
             TextMessageSend m = t.text("general");
             m.attachment_ids = t.uploads(u, 11);
             return m;
         },
         Outcome::Dropped},
        {"someone else's unposted upload",
         [](T& t, uint32_t u) {
             TextMessageSend m = t.text("general");
             // One file owned by someone else, not yet posted, drops the whole post, including the
             // user's own file.
             m.attachment_ids = {t.upload(u), t.upload(t.owner)};
             return m;
         },
         Outcome::Dropped},
        {"no such media",
         [](T& t, uint32_t) {
             TextMessageSend m = t.text("general");
             m.attachment_ids = {424242};
             return m;
         },
         Outcome::Dropped},
        // thumbnails: the broadcast carries them and must fit one 16 MiB frame
        {"thumbnails of 2 x 7 MiB", [](T& t, uint32_t u) { return t.with_thumbnails(u, 7 << 20); },
         Outcome::Stored},
        {"thumbnails of 2 x 8.5 MiB", [](T& t, uint32_t u) { return t.with_thumbnails(u, 17 << 19); },
         Outcome::Dropped},
        // embeds: at most 10, of at most 25 fields, strings of at most 4096 bytes
        {"10 embeds of 25 fields at 4096 bytes", [](T& t, uint32_t) { return t.with_embeds(10, 25, 4096); },
         Outcome::Stored},
        {"11 embeds", [](T& t, uint32_t) { return t.with_embeds(11, 0, 1); }, Outcome::Dropped},
        {"26 fields", [](T& t, uint32_t) { return t.with_embeds(1, 26, 1); }, Outcome::Dropped},
        {"embed title of 4097 bytes",
         [](T& t, uint32_t) {
             TextMessageSend m = t.with_embeds(1, 1, 4096);
             // The row names text_1 the title; one more byte takes it to 4097.
             m.embeds[0].text_1.push_back('x');
             return m;
         },
         Outcome::Dropped},
        {"embed footer of 4097 bytes",
         [](T& t, uint32_t) {
             TextMessageSend m = t.with_embeds(1, 1, 4096);
             m.embeds[0].text_4.push_back('x');
             return m;
         },
         Outcome::Dropped},
        {"field value of 4097 bytes",
         [](T& t, uint32_t) {
             TextMessageSend m = t.with_embeds(2, 25, 16);
             // The last field of the second embed, so the check must walk every embed and every
             // field.
             m.embeds[1].fields[24].text_2.assign(4097, 'v');
             return m;
         },
         Outcome::Dropped},
        // channel type
        {"announcements", [](T& t, uint32_t) { return t.text("announce"); }, Outcome::Dropped,
         "This is an announcements channel. Only users with Manage Channels permission can post."},
        {"media without attachment", [](T& t, uint32_t) { return t.text("pictures"); }, Outcome::Dropped,
         "This is a media channel. Messages must include an attachment."},
        {"media with attachment",
         [](T& t, uint32_t u) {
             TextMessageSend m = t.text("pictures");
             m.attachment_ids = {t.upload(u)};
             return m;
         },
         Outcome::Stored},
        {"forum", [](T& t, uint32_t) { return t.text("forum"); }, Outcome::Dropped,
         "This is a forum channel. Please start a thread instead of posting directly."},
        {"voice", [](T& t, uint32_t) { return t.text("voice"); }, Outcome::Stored},
        // slow mode: 10 s, the last post 2.5 s ago
        {"slow mode",
         [](T& t, uint32_t u) {
             // Key is the channel id in the high 32 bits and the user id in the low 32. With a 10
             // s period and 2.5 s gone, 7.5 s remain, which the notice rounds up to 8.
             t.server.channels->last_post_ms[(uint64_t{t.channel["slow"]} << 32) | u] = now_ms() - 2500;
             return t.text("slow");
         },
         Outcome::Dropped, "Slow mode active. Wait 8 more seconds."},
        {"slow mode over",
         [](T& t, uint32_t u) {
             // Exactly the 10 s period has passed, which is enough to post.
             t.server.channels->last_post_ms[(uint64_t{t.channel["slow"]} << 32) | u] = now_ms() - 10000;
             return t.text("slow");
         },
         Outcome::Stored},
        // the store refuses a reply to nothing
        {"reply to no message",
         [](T& t, uint32_t) {
             TextMessageSend m = t.text("general");
             // No message has this id, so the store refuses the row and nothing is broadcast.
             m.reply_to_id = 987654;
             return m;
         },
         Outcome::Dropped},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.name);
        // A new user per row keeps mutes, roles, rate counts and slow-mode stamps from carrying
        // into later rows.
        const uint32_t user = fresh_user();
        // Undoes what the lockdown row changed, and puts the owner in the secret channel on every
        // row.
        server.config.lockdown = false;
        server.channels->add_channel_member(channel["secret"], owner);
        alice.session->created_at = 1000;
        const TextMessageSend request = c.setup(*this, user);
        const int64_t before = stored();
        // Stderr is captured so a refusal can be told apart from a database error logged with
        // "[DB]".
        testing::internal::CaptureStderr();
        call(&OrvaneServer::handle_text_message, *alice.session, request);
        const Seen s = seen(*alice.client);
        // A dropped post is no database failure.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("[DB]"), std::string::npos);
        EXPECT_EQ(stored() - before, c.outcome == Outcome::Stored ? 1 : 0);
        EXPECT_EQ(s.broadcasts.size(), c.outcome == Outcome::Dropped ? 0u : 1u);
        EXPECT_EQ(s.notices, c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice});
    }
}

// Refused before it is stored, so nothing half-delivered blocks the channel;
// the poster's next post goes as any.
TEST_F(PostingTest, PostPastOneFrameIsRefusedAndThePosterGoesOn) {
    const uint32_t user = fresh_user();
    Peer bob = member("bob");
    server.channels->session_join(*bob.session, GENERAL_CHANNEL_ID);
    // 9 << 20 is 9 MiB per thumbnail, 18 MiB in all, past one frame; neither alice nor bob sees a
    // broadcast.
    call(&OrvaneServer::handle_text_message, *alice.session, with_thumbnails(user, 9 << 20));
    EXPECT_EQ(stored(), 0);
    EXPECT_TRUE(seen(*alice.client).broadcasts.empty());
    EXPECT_TRUE(seen(*bob.client).broadcasts.empty());

    // The refusal left nothing pending, so a plain post goes out to both members as usual.
    call(&OrvaneServer::handle_text_message, *alice.session, text("general", "still here"));
    EXPECT_EQ(stored(), 1);
    for (Peer* p : {&alice, &bob}) {
        const Seen s = seen(*p->client);
        ASSERT_EQ(s.broadcasts.size(), 1u);
        EXPECT_EQ(s.broadcasts[0].content, "still here");
    }
}

// Rows an older server stored may hold thumbnails as large as a frame. A post
// naming them is weighed from their stored lengths and refused having read
// none of them, nor the preview ids stored after them in the row; a post that
// goes still carries every thumbnail and preview id.
TEST_F(PostingTest, PostPastOneFrameIsRefusedWithoutReadingAThumbnail) {
    const uint32_t user = fresh_user();
    const TextMessageSend heavy = with_thumbnails(user, 9 << 20);
    // Preview ids sit in the same rows after the thumbnails, so a read of them would also show up
    // in the page count.
    for (uint64_t id : heavy.attachment_ids) exec("UPDATE media SET preview_id = 4242 WHERE id = " + std::to_string(id));
    // Counts database pages read during the one call, to prove the weighing used stored lengths
    // only.
    const int pages = orvane::test::pages_read(
        *server.db, [&] { call(&OrvaneServer::handle_text_message, *alice.session, heavy); });
    EXPECT_EQ(stored(), 0);
    EXPECT_TRUE(seen(*alice.client).broadcasts.empty());
    // Each thumbnail spans over 2,000 pages; the post's other reads a few dozen.
    EXPECT_LT(pages, 200);

    TextMessageSend light = text("general");
    light.attachment_ids = {upload(user), upload(user)};
    // Only the first file gets a 3-byte thumbnail and a preview; the second keeps a NULL thumbnail
    // and no preview, which shows as empty and 0.
    exec("UPDATE media SET thumbnail = x'424D01', preview_id = 77 WHERE id = " +
         std::to_string(light.attachment_ids[0]));
    call(&OrvaneServer::handle_text_message, *alice.session, light);
    const Seen s = seen(*alice.client);
    ASSERT_EQ(s.broadcasts.size(), 1u);
    const std::vector<AttachmentInfo>& shown = s.broadcasts[0].attachments;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].thumbnail, (std::vector<uint8_t>{'B', 'M', 1}));
    EXPECT_EQ(shown[0].preview_id, 77u);
    EXPECT_EQ(shown[0].filename, "a.png");
    EXPECT_TRUE(shown[1].thumbnail.empty());
    EXPECT_EQ(shown[1].preview_id, 0u);
}

// A post may name one file more than once: every copy shows the whole
// thumbnail and the preview, to each member live and in the history page.
TEST_F(PostingTest, EveryCopyOfAFileCarriesItsThumbnail) {
    const uint32_t user = fresh_user();
    Peer bob = member("bob");
    server.channels->session_join(*bob.session, GENERAL_CHANNEL_ID);
    // A 100 KiB thumbnail with preview 77; 100 << 10 is 102400 bytes, the size every copy must
    // carry.
    const uint64_t file = upload(user, false, 100 << 10);
    exec("UPDATE media SET preview_id = 77 WHERE id = " + std::to_string(file));
    // Each copy as (thumbnail bytes, preview id).
    auto shown = [](const std::vector<AttachmentInfo>& attachments) {
        std::vector<std::pair<std::size_t, uint64_t>> out;
        for (const AttachmentInfo& a : attachments) out.emplace_back(a.thumbnail.size(), a.preview_id);
        return out;
    };
    for (std::size_t copies : {1u, 2u, 3u}) {
        SCOPED_TRACE(std::to_string(copies) + " copies");
        const std::vector<std::pair<std::size_t, uint64_t>> whole(copies, {100 << 10, 77});
        TextMessageSend m = text("general");
        // The same media id named 1, 2 and then 3 times.
        m.attachment_ids.assign(copies, file);
        call(&OrvaneServer::handle_text_message, *alice.session, m);
        for (Peer* p : {&alice, &bob}) {
            const Seen s = seen(*p->client);
            ASSERT_EQ(s.broadcasts.size(), 1u);
            EXPECT_EQ(shown(s.broadcasts[0].attachments), whole);
        }
        // The history page must show the same full copies as the live broadcasts.
        call(&OrvaneServer::handle_message_history, *bob.session, TextMessageHistoryRequest{GENERAL_CHANNEL_ID, 0, 1});
        const auto pages = orvane::test::decode_all<TextMessageHistoryResponse>(frames_before_pong(*bob.client),
                                                                               MessageType::TextMessageHistoryResponse);
        ASSERT_EQ(pages.size(), 1u);
        ASSERT_EQ(pages[0].messages.size(), 1u);
        EXPECT_EQ(shown(pages[0].messages[0].attachments), whole);
    }
}

TEST_F(PostingTest, UndecodableRequestIsDropped) {
    fresh_user();
    // Three bytes are too few to decode a request, so the raw reader path is used instead of call.
    const std::vector<uint8_t> cut = {1, 0, 0};
    BinaryReader r(cut);
    server.handle_text_message(*alice.session, r);
    EXPECT_TRUE(seen(*alice.client).broadcasts.empty());
    EXPECT_EQ(stored(), 0);
}

TEST_F(PostingTest, RefusedSlowModePostKeepsTheStamp) {
    const uint32_t user = fresh_user();
    const uint64_t key = (uint64_t{channel["slow"]} << 32) | user;
    call(&OrvaneServer::handle_text_message, *alice.session, text("slow"));
    ASSERT_EQ(seen(*alice.client).broadcasts.size(), 1u);
    // The first post sets the stamp; the refused second one must leave it, or each refusal would
    // push the wait further out.
    const int64_t first = server.channels->last_post_ms.at(key);
    call(&OrvaneServer::handle_text_message, *alice.session, text("slow"));
    EXPECT_EQ(seen(*alice.client).notices.size(), 1u);
    EXPECT_EQ(server.channels->last_post_ms.at(key), first);
}

TEST_F(PostingTest, PlainPostIsStoredWithItsSideRowsAndBroadcastWhole) {
    const uint32_t user = fresh_user();
    // A second device of the same member hears of the marker; the posting one does not.
    Peer other = connect("127.0.0.2");
    ASSERT_NE(other.session, nullptr);
    log_in(other.session->id, user, alice.session->username);

    // Stored directly as the owner: 250 bytes to be cut, 200 bytes to stay whole, and one post in
    // another channel.
    const uint64_t long_id = server.messages->store_message(GENERAL_CHANNEL_ID, owner, std::string(250, 'L'), 1, 0, 0, 0, "");
    const uint64_t whole_id = server.messages->store_message(GENERAL_CHANNEL_ID, owner, std::string(200, 'W'), 2, 0, 0, 0, "");
    const uint64_t elsewhere = server.messages->store_message(channel["voice"], owner, "far away", 3, 0, 0, 0, "");

    // The ">>" reference yields post_refs naming whole_id and its author, separate from the reply
    // to long_id.
    TextMessageSend m = text("general", "see >>" + std::to_string(whole_id));
    m.reply_to_id = long_id;
    m.attachment_ids = {upload(user), upload(user)};
    // 32-byte key, 64-byte signature, positive time and 64 digest bytes for two attachments, so
    // the signature is kept and stored.
    m.signature = {std::vector<uint8_t>(32, 1), std::vector<uint8_t>(64, 2), 5, std::vector<uint8_t>(64, 3)};
    m.embeds = {MessageEmbed{"t", "u", 1, "", "", {}}};
    m.forwarded_from_id = 77;
    m.forwarded_from_username = "fwd";
    call(&OrvaneServer::handle_text_message, *alice.session, m);

    const Seen mine = seen(*alice.client);
    ASSERT_EQ(mine.broadcasts.size(), 1u);
    // The posting device gets no marker update; only the other device does, carrying the new
    // post's id.
    EXPECT_TRUE(mine.markers.empty());
    const TextMessageBroadcast& b = mine.broadcasts[0];
    const uint64_t id = b.message_id;
    EXPECT_EQ(id, static_cast<uint64_t>(scalar(*server.db, "SELECT max(id) FROM messages")));
    EXPECT_EQ(b.sender_id, user);
    EXPECT_EQ(b.content, m.content);
    EXPECT_EQ(b.reply_sender_name, "owner");
    // 250 bytes exceed 200, so the excerpt is 197 bytes plus "...".
    EXPECT_EQ(b.reply_content, std::string(197, 'L') + "...");
    ASSERT_EQ(b.attachments.size(), 2u);
    EXPECT_EQ(b.attachments[1].media_id, m.attachment_ids[1]);
    EXPECT_EQ(b.attachments[1].mime_type, "image/png");
    EXPECT_EQ(b.signature.signature, m.signature.signature);
    EXPECT_EQ(b.embeds.size(), 1u);
    EXPECT_EQ(b.forwarded_from_id, 77u);
    EXPECT_EQ(b.forwarded_from_username, "fwd");
    ASSERT_EQ(b.post_refs.size(), 1u);
    EXPECT_EQ(b.post_refs[0].message_id, whole_id);
    EXPECT_EQ(b.post_refs[0].author_id, owner);

    const Seen theirs = seen(*other.client);
    ASSERT_EQ(theirs.markers.size(), 1u);
    EXPECT_EQ(theirs.markers[0].last_read_message_id, id);
    EXPECT_EQ(channels::read_marker(*server.db, user, GENERAL_CHANNEL_ID), id);
    // One attachment row per file and one signature row are written alongside the message.
    EXPECT_EQ(scalar(*server.db, "SELECT count(*) FROM message_attachments WHERE message_id = " + std::to_string(id)), 2);
    EXPECT_EQ(scalar(*server.db, "SELECT count(*) FROM message_signatures WHERE message_id = " + std::to_string(id)), 1);

    // A reply of exactly 200 bytes stays whole; one to another channel's
    // message is stored with its id but shows no excerpt.
    TextMessageSend whole = text("general");
    whole.reply_to_id = whole_id;
    call(&OrvaneServer::handle_text_message, *alice.session, whole);
    TextMessageSend far = text("general");
    far.reply_to_id = elsewhere;
    call(&OrvaneServer::handle_text_message, *alice.session, far);
    const Seen replies = seen(*alice.client);
    ASSERT_EQ(replies.broadcasts.size(), 2u);
    EXPECT_EQ(replies.broadcasts[0].reply_content, std::string(200, 'W'));
    EXPECT_EQ(replies.broadcasts[1].reply_to_id, elsewhere);
    EXPECT_EQ(replies.broadcasts[1].reply_content, "");
    EXPECT_EQ(replies.broadcasts[1].reply_sender_name, "");
    // The reply id is still stored even though no excerpt or sender name is shown.
    EXPECT_EQ(scalar(*server.db, "SELECT reply_to_id FROM messages WHERE id = " +
                                     std::to_string(replies.broadcasts[1].message_id)),
              static_cast<int64_t>(elsewhere));
}

// Inside a pass the author's marker moves are written at the commit, once per
// channel, yet every statement on the markers meets what a write per post
// would have left: a mark-read back to an older post between the posts (a
// late write of the held move would undo it) and a read both see the posts
// before them. The second device hears every move, in order.
TEST_F(PostingTest, PassOfPostsStoresTheMarkersAWritePerPostWould) {
    const uint32_t user = fresh_user();
    Peer other = connect("127.0.0.2");
    ASSERT_NE(other.session, nullptr);
    log_in(other.session->id, user, alice.session->username);
    const uint32_t general = channel["general"];
    const uint32_t hybrid = channel["hybrid"];
    auto post = [&](const std::string& name) {
        call(&OrvaneServer::handle_text_message, *alice.session, text(name));
        return static_cast<uint64_t>(scalar(*server.db, "SELECT max(id) FROM messages"));
    };

    uint64_t g1 = 0, h1 = 0, g2 = 0, h2 = 0, h3 = 0;
    int upserts = 0;
    {
        // Opens a pass; marker writes for posts inside it are held until commit.
        PassTransaction pass(*server.db, *server.connections);
        g1 = post("general");
        h1 = post("hybrid");
        g2 = post("general");
        // Marks general back to g1 after g2 was posted; a held g2 write applied at commit would
        // undo this, which the later check on g1 rules out.
        call(&OrvaneServer::handle_channel_mark_read, *alice.session, ChannelMarkRead{general, g1, true});
        h2 = post("hybrid");
        // A read inside the pass already sees the marker at h2, as a write per post would leave
        // it.
        EXPECT_EQ(channels::read_marker(*server.db, user, hybrid), h2);
        // Traces only the last two posts and the commit, where the held hybrid move becomes one
        // upsert.
        const orvane::test::StatementTrace trace = orvane::test::trace_statements(*server.db, [&] {
            h3 = post("hybrid");
            post("hybrid");
            ASSERT_TRUE(pass.commit());
        });
        for (const std::string& sql : trace.texts) upserts += sql.find("INTO channel_read_markers") != std::string::npos;
    }
    const uint64_t h4 = static_cast<uint64_t>(scalar(*server.db, "SELECT max(id) FROM messages"));
    EXPECT_GT(h4, h3);
    EXPECT_EQ(upserts, 1);  // the last two posts: one write at the commit
    // General stays at g1: the mark-read came after g2 and no general post followed.
    EXPECT_EQ(channels::read_marker(*server.db, user, general), g1);
    EXPECT_EQ(channels::read_marker(*server.db, user, hybrid), h4);

    std::vector<std::pair<uint32_t, uint64_t>> heard;
    for (const ChannelReadMarkerUpdated& m : seen(*other.client).markers)
        heard.emplace_back(m.channel_id, m.last_read_message_id);
    // The other device hears every move in posting order, including the mark-read back to g1.
    const std::vector<std::pair<uint32_t, uint64_t>> expected = {
        {general, g1}, {hybrid, h1}, {general, g2}, {general, g1}, {hybrid, h2}, {hybrid, h3}, {hybrid, h4}};
    EXPECT_EQ(heard, expected);
}

// A batch that is lost takes its posts' marker moves with it, whether they
// were already written (a refused COMMIT) or still held (a batch given up
// before its deferred writes ran): the next batch stores none of them.
TEST_F(PostingTest, LostBatchLeavesNoMarkerBehind) {
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused commit" : "batch given up");
        const uint32_t user = fresh_user();
        {
            PassTransaction pass(*server.db, *server.connections);
            call(&OrvaneServer::handle_text_message, *alice.session, text("general"));
            call(&OrvaneServer::handle_text_message, *alice.session, text("general"));
            // Gives up the batch while its marker writes are still held.
            if (!refused) pass.lose_batch();
            // A commit hook returning nonzero makes SQLite turn the COMMIT into a rollback; it is
            // removed right after so the next batch commits.
            if (refused) sqlite3_commit_hook(server.db->handle(), [](void*) { return 1; }, nullptr);
            testing::internal::CaptureStderr();
            EXPECT_FALSE(pass.commit());
            // Discards whatever the failed commit logged.
            testing::internal::GetCapturedStderr();
            sqlite3_commit_hook(server.db->handle(), nullptr, nullptr);

            // The same pass carries on with a new batch, which must not replay the lost markers.
            call(&OrvaneServer::handle_text_message, *alice.session, text("hybrid"));  // the next batch
            EXPECT_TRUE(pass.commit());
        }
        const uint64_t kept = static_cast<uint64_t>(scalar(*server.db, "SELECT max(id) FROM messages"));
        // 0 means no marker for general survived either way of losing the batch.
        EXPECT_EQ(channels::read_marker(*server.db, user, channel["general"]), 0u);
        EXPECT_EQ(channels::read_marker(*server.db, user, channel["hybrid"]), kept);
        // Clears queued frames so the next round starts empty.
        drain_all();
    }
}

TEST_F(PostingTest, EncryptedPostIsRelayedAndNothingStored) {
    const uint32_t user = fresh_user();
    server.channels->add_channel_member(channel["secret"], user);
    server.channels->add_channel_member(channel["secret"], owner);
    TextMessageSend first = sealed(40);
    // One encrypted file and one plain file, plus an embed and a reply id, to show which parts an
    // encrypted post carries.
    first.attachment_ids = {upload(user, true), upload(user)};
    first.embeds = {MessageEmbed{}};
    first.reply_to_id = 5;
    call(&OrvaneServer::handle_text_message, *alice.session, first);
    call(&OrvaneServer::handle_text_message, *alice.session, sealed(41));
    const Seen s = seen(*alice.client);
    ASSERT_EQ(s.broadcasts.size(), 2u);
    // Relayed ids are consecutive and, being at least 0x8000000000000000, have their top bit set.
    EXPECT_EQ(s.broadcasts[1].message_id, s.broadcasts[0].message_id + 1);
    EXPECT_GE(s.broadcasts[0].message_id, 0x8000000000000000ULL);
    const TextMessageBroadcast& b = s.broadcasts[0];
    EXPECT_EQ(b.encrypted_content, first.encrypted_content);
    // Plain content, embeds and the reply excerpt are empty, yet the reply id passes through
    // unchanged.
    EXPECT_TRUE(b.content.empty() && b.embeds.empty() && b.reply_content.empty());
    EXPECT_EQ(b.reply_to_id, 5u);
    ASSERT_EQ(b.attachments.size(), 2u);
    EXPECT_TRUE(b.attachments[0].is_encrypted);
    EXPECT_TRUE(s.markers.empty());

    // The relay log records each relayed id with its channel and a hash of the encrypted payload.
    const RelayedMessageLog::Entry* entry = server.relayed_channel_messages.lookup(b.message_id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->channel_id, channel["secret"]);
    EXPECT_EQ(entry->payload_hash, RelayedMessageLog::hash(first.encrypted_content));
    EXPECT_EQ(stored(), 0);
    // Encrypted posts neither store a message nor move a read marker.
    EXPECT_EQ(scalar(*server.db, "SELECT count(*) FROM channel_read_markers"), 0);
    // Only the encrypted file waits for the other member.
    EXPECT_EQ(orvane::test::text(*server.db, "SELECT group_concat(media_id || ':' || user_id) FROM media_pending_recipients"),
              std::to_string(first.attachment_ids[0]) + ":" + std::to_string(owner));
}

}  // namespace
}  // namespace orvane::server::test
