// The GIF library against an in-process server: search limits, order and
// wildcards; tagging and removal with their audit rows and change signal;
// and the posting hook that lists and counts posted GIFs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/gif_records.h"
#include "server/auth/permissions.h"
#include "server/media/gif_library.h"
#include "server/media/media_store.h"
#include "tests/server/media/upload_bytes.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

class GifLibraryTest : public LiveServer {
protected:
    // A finished upload of `user`; its media id.
    uint64_t stored(uint32_t user, const std::string& name, const std::string& mime, const Bytes& data = gif_bytes()) {
        const auto out = server.media->begin_upload(user, GENERAL_CHANNEL_ID, name, static_cast<uint32_t>(data.size()),
                                                    mime, false, 0);
        EXPECT_TRUE(out.ok) << out.error;
        EXPECT_TRUE(server.media->write_chunk(out.media_id, 0, data.data(), data.size()));
        EXPECT_TRUE(server.media->finalize_upload(out.media_id, false).ok);
        return out.media_id;
    }
    GifLibraryListResponse search(Peer& p, const std::string& query, uint16_t limit) {
        call(&OrvaneServer::handle_gif_library_search, *p.session, GifLibrarySearchRequest{query, limit});
        // Each search must answer with exactly one GifLibraryListResponse.
        return next_record<GifLibraryListResponse>(*p.client, MessageType::GifLibraryListResponse);
    }
    size_t signals(Peer& p) {
        // This counts the update broadcasts that reached the client before the pong, so each call
        // sees only signals sent since the last read.
        return decode_all<GifLibraryUpdatedBroadcast>(frames_before_pong(*p.client),
                                                      MessageType::GifLibraryUpdatedBroadcast)
            .size();
    }
    int64_t listed(const std::string& where) {
        // The argument is pasted in as a raw SQL condition. "1" counts every listed row.
        return scalar(*server.db, "SELECT COUNT(*) FROM gif_library WHERE " + where);
    }
};

TEST_F(GifLibraryTest, SearchLimitsOrderAndWildcards) {
    Peer viewer = member("viewer");
    // User 900 exists so the inserted media rows have an uploader.
    exec("INSERT INTO users (id, username, password_hash, created_at) VALUES (900, 'poster', 'x', 0)");
    // 250 entries: use counts 0..4 and rising add times, one tagged "Party".
    for (int i = 1; i <= 250; ++i) {
        exec("INSERT INTO media (id, filename, stored_path, mime_type, size_bytes, uploader_id, uploaded_at) "
             "VALUES (" + std::to_string(i) + ", 'g" + std::to_string(i) + ".gif', 'p', 'image/gif', 1, 900, 0)");
        exec("INSERT INTO gif_library (media_id, filename, tags, added_at, use_count) VALUES (" + std::to_string(i) +
             ", 'g" + std::to_string(i) + ".gif', '" + (i == 7 ? "Party" : "") + "', " + std::to_string(i) + ", " +
             std::to_string(i % 5) + ")");
    }
    // A limit of 0 returns 60 entries. Any larger limit is capped at 200. A bare "%" matches
    // everything, just as the empty query does.
    EXPECT_EQ(search(viewer, "", 0).entries.size(), 60u);
    EXPECT_EQ(search(viewer, "", 500).entries.size(), 200u);
    EXPECT_EQ(search(viewer, "%", 500).entries.size(), 200u);

    const auto top = search(viewer, "", 3).entries;
    ASSERT_EQ(top.size(), 3u);
    // Most used (4) first, the newest of them first.
    EXPECT_EQ(top[0].media_id, 249u);
    EXPECT_EQ(top[1].media_id, 244u);
    EXPECT_EQ(top[0].use_count, 4u);

    // The search also matches against tags, and it ignores case.
    const auto party = search(viewer, "pARt", 10).entries;
    ASSERT_EQ(party.size(), 1u);
    EXPECT_EQ(party[0].media_id, 7u);
    EXPECT_EQ(party[0].filename, "g7.gif");
    // "_" is a wildcard too: "g_." matches the nine one-digit names only.
    EXPECT_EQ(search(viewer, "g_.", 200).entries.size(), 9u);
    EXPECT_EQ(search(viewer, "nothing-like-this", 10).entries.size(), 0u);
}

TEST_F(GifLibraryTest, CanManageFollowsTheRight) {
    Peer viewer = member("viewer");
    Peer keeper = moderator("keeper", MANAGE_GIF_LIBRARY);
    Peer admin = moderator("admin", ADMINISTRATOR);
    EXPECT_FALSE(search(viewer, "", 0).can_manage);
    EXPECT_TRUE(search(keeper, "", 0).can_manage);
    EXPECT_TRUE(search(admin, "", 0).can_manage);
}

TEST_F(GifLibraryTest, TaggingListsAGifAndIsAudited) {
    // With auto-indexing off, only explicit tagging can list a GIF in this test.
    server.config.gif_auto_index = false;
    Peer keeper = moderator("keeper", MANAGE_GIF_LIBRARY);
    Peer viewer = member("viewer");
    const uint32_t uploader = keeper.session->user_id;
    // The "SPOILER_" prefix is dropped from the listed filename, while the case of the extension
    // is kept.
    const uint64_t gif = stored(uploader, "SPOILER_cat.GIF", "application/octet-stream");
    const uint64_t png = stored(uploader, "cat.png", "image/png", png_bytes(16));
    const uint64_t shouty = stored(uploader, "dog.png", "image/GIF", gif_bytes());

    // Not GIFs or not there: nothing stored, audited or signalled.
    for (uint64_t id : {png, shouty, uint64_t{9999}}) {
        SCOPED_TRACE(id);
        call(&OrvaneServer::handle_gif_library_tag, *keeper.session, GifLibraryTagRequest{id, "x"});
    }
    EXPECT_EQ(listed("1"), 0);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log"), 0);
    EXPECT_EQ(signals(viewer), 0u);

    // 510 ASCII bytes and then two-byte characters: the cut at 512 keeps
    // whole characters.
    std::string tags(510, 't');
    // 45 two-byte characters make 600 bytes in all. 510 + 2 = 512, so the kept tags end exactly
    // after the first whole character.
    for (int i = 0; i < 45; ++i) tags += "\xC3\xA9";
    ASSERT_EQ(tags.size(), 600u);
    call(&OrvaneServer::handle_gif_library_tag, *keeper.session, GifLibraryTagRequest{gif, tags});
    const std::string kept = tags.substr(0, 512);
    // A tagged GIF is listed with a use count of 0, its stripped filename, and the tagger recorded
    // as added_by.
    EXPECT_EQ(listed("media_id = " + std::to_string(gif) + " AND use_count = 0 AND filename = 'cat.GIF' AND added_by = " +
                     std::to_string(uploader)),
              1);
    EXPECT_EQ(text(*server.db, "SELECT tags FROM gif_library"), kept);
    // The audit row carries the stored tags, already cut to 512 bytes.
    EXPECT_EQ(text(*server.db, "SELECT target_name FROM audit_log WHERE action = 'gif_library_tag' AND target_type = 'gif' "
                               "AND target_id = " + std::to_string(gif)),
              kept);
    EXPECT_EQ(signals(viewer), 1u);

    // A member without the right changes nothing, even past the route mask.
    call(&OrvaneServer::handle_gif_library_remove, *viewer.session, GifLibraryRemoveRequest{gif});
    EXPECT_EQ(listed("1"), 1);
    call(&OrvaneServer::handle_gif_library_remove, *keeper.session, GifLibraryRemoveRequest{gif});
    EXPECT_EQ(listed("1"), 0);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = 'gif_library_remove'"), 1);
    // Removal unlists the GIF but leaves its media row unpurged.
    EXPECT_EQ(scalar(*server.db, "SELECT purged FROM media WHERE id = " + std::to_string(gif)), 0);
    // The keeper's removal sends one signal. The viewer's refused attempt sent none.
    EXPECT_EQ(signals(viewer), 1u);
}

TEST_F(GifLibraryTest, PostingListsAndCountsGifs) {
    Peer poster = member("poster");
    Peer viewer = member("viewer");
    const uint32_t user = poster.session->user_id;
    // Listed by its ".gif" name despite the PNG mime type and bytes.
    const uint64_t gif = stored(user, "SPOILER_dance.gif", "image/png", png_bytes(16));
    const uint64_t png = stored(user, "still.png", "image/png", png_bytes(16));

    // Only the GIF is listed. The PNG and the unknown id 4242 are passed over, and one signal goes
    // out.
    media::index_gif_attachments(server, user, {gif, png, 4242});
    EXPECT_EQ(listed("media_id = " + std::to_string(gif) + " AND filename = 'dance.gif' AND use_count = 1"), 1);
    EXPECT_EQ(listed("1"), 1);
    EXPECT_EQ(signals(viewer), 1u);

    // Posting an already listed GIF only raises its count, with no signal.
    media::index_gif_attachments(server, user, {gif});
    EXPECT_EQ(listed("use_count = 2"), 1);
    EXPECT_EQ(signals(viewer), 0u);  // a count alone is no change to show

    // Removed, then posted again: listed afresh.
    Peer keeper = moderator("keeper", MANAGE_GIF_LIBRARY);
    call(&OrvaneServer::handle_gif_library_remove, *keeper.session, GifLibraryRemoveRequest{gif});
    // Reposting after removal lists it again with the count restarted at 1.
    media::index_gif_attachments(server, user, {gif});
    EXPECT_EQ(listed("use_count = 1"), 1);

    // Auto-indexing off: an unlisted GIF stays out; a listed one still counts.
    server.config.gif_auto_index = false;
    const uint64_t other = stored(user, "other.gif", "image/gif");
    media::index_gif_attachments(server, user, {other, gif});
    EXPECT_EQ(listed("media_id = " + std::to_string(other)), 0);
    EXPECT_EQ(listed("use_count = 2"), 1);
}

}  // namespace
}  // namespace orvane::server::test
