// Message search against an in-process server, its replies coming back from
// the search thread: one fixture of channels a plain member may and may not
// read, and one table of queries over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/channel_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

constexpr uint32_t PRIVATE = 3;      // the member is not in it
constexpr uint32_t ENCRYPTED = 4;    // the member is not in it
constexpr uint32_t DENIED = 5;       // READ_HISTORY denied to everyone
constexpr uint32_t OWN_PRIVATE = 6;  // private, the member is in it
// Searched right after every query, with limit 1 over all channels; its reply shows where the
// query's own reply would have come.
const char* const MARKER = "markerword";

std::string n(uint64_t v) { return std::to_string(v); }

using Ids = std::vector<uint64_t>;

// Channels 3 to 6 are added by SQL beside GENERAL. admin holds the admin role, plain is an
// ordinary member, and author is an account that posts every message.
class Search : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        admin = member("ada");
        // With this role, admin is expected to find alpha in every channel but the encrypted one,
        // DENIED included.
        ASSERT_TRUE(server.roles->assign_role(admin.session->user_id, ADMIN_ROLE_ID, 0));
        plain = member("mel");
        author = account("author");
        exec("INSERT INTO channels (id, name, created_at, is_private, is_encrypted) VALUES "
             "(3, 'private', 0, 1, 0), (4, 'encrypted', 0, 0, 1), (5, 'denied', 0, 0, 0), (6, 'own', 0, 1, 0)");
        // plain joins only channel 6.
        exec("INSERT INTO channel_members (channel_id, user_id) VALUES (6, " + n(plain.session->user_id) + ")");
        // Role 0 override that denies READ_HISTORY in channel 5: plain cannot search that channel,
        // while admin can.
        exec("INSERT INTO channel_permission_overrides (channel_id, role_id, allow, deny) VALUES (5, 0, 0, " +
             n(READ_HISTORY) + ")");
        // Must follow the SQL inserts above, so that the channel manager holds the new channels,
        // members and overrides.
        ASSERT_TRUE(server.channels->load_from_db());

        // alpha[i] follows the channel order of this list.
        for (uint32_t c : {GENERAL, PRIVATE, ENCRYPTED, DENIED, OWN_PRIVATE}) alpha.push_back(post("alpha in " + n(c), c));
        long_query = std::string(200, 'q');
        // at_limit's text is itself a 200-byte query, the longest one accepted; one more byte gets
        // no reply.
        at_limit = post(long_query);
        prefix = post("prefix");
        // Only prefix is expected for prefix*, so a trailing * does not widen the search to
        // prefixed.
        post("prefixed");
        post("apple here");
        post("banana here");
        // apple here and banana here are not hits for apple OR banana, so OR is matched as a word.
        or_phrase = post("apple or banana");
        column = post("content xylophone");
        // Likewise, content:xylophone finds only the message with both words, not xylophone alone.
        post("xylophone alone");
        quoted = post("they say \"hi\" loudly");
        ghost = post("ghostword");
        // Soft-deleted at time 50, so its word must no longer be found.
        ASSERT_TRUE(server.messages->delete_message(ghost, 50));
        edited = post("oldword");
        // After the edit only newword matches.
        ASSERT_TRUE(server.messages->edit_message(edited, "newword", 60));
        // 120 hits, more than a reply may carry: the test expects 100 even when 500 are asked for.
        for (int i = 0; i < 120; ++i) post("bulkword " + n(i));
        post(MARKER);
    }

    uint64_t post(const std::string& content, uint32_t channel = GENERAL, uint64_t reply_to = 0) {
        // Times run 1001, 1002 and onward, one per post, in posting order.
        const uint64_t id = server.messages->store_message(channel, author, content, 1000 + ++posts_, reply_to, 0, 0, "");
        // EXPECT, not ASSERT: a failed post is reported with its text and returns 0.
        EXPECT_NE(id, 0u) << content;
        return id;
    }

    // The reply to one search; nothing when it was dropped (a marker search
    // sent after it answers first).
    std::optional<MessageSearchResponse> search(Peer& who, uint32_t channel, const std::string& query,
                                                uint16_t limit = 100) {
        // The query goes first and then the marker search, and their replies arrive in that order;
        // if the first reply is the marker's, the query got none.
        call(&OrvaneServer::handle_message_search, *who.session, MessageSearchRequest{channel, query, limit});
        call(&OrvaneServer::handle_message_search, *who.session, MessageSearchRequest{0, MARKER, 1});
        auto first = next_record<MessageSearchResponse>(*who.client, MessageType::MessageSearchResponse);
        // A marker query can't be told apart from the marker's own reply, so it is taken as the
        // query's reply.
        if (first.query == MARKER && query != MARKER) return std::nullopt;
        // Consumes the marker's reply, so the next search reads its own replies first.
        EXPECT_EQ(next_record<MessageSearchResponse>(*who.client, MessageType::MessageSearchResponse).query, MARKER);
        return first;
    }

    // Sorted so that hit order does not affect the comparisons.
    static Ids sorted_ids(const MessageSearchResponse& r) {
        Ids ids;
        for (const TextMessageBroadcast& m : r.messages) ids.push_back(m.message_id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    Peer admin, plain;
    uint32_t author = 0;
    int64_t posts_ = 0;
    Ids alpha;  // by channel: general, private, encrypted, denied, own private
    std::string long_query;
    uint64_t at_limit = 0, prefix = 0, or_phrase = 0, column = 0, quoted = 0, ghost = 0, edited = 0;
};

TEST_F(Search, QueriesOverReadableChannels) {
    struct Case {
        const char* what;
        Peer* who;
        uint32_t channel;
        std::string query;
        uint16_t limit;
        std::optional<Ids> hits;  // nothing: no reply
    };
    const Case cases[] = {
        {"all channels, member", &plain, 0, "alpha", 100, Ids{alpha[0], alpha[4]}},
        {"all channels, administrator", &admin, 0, "alpha", 100, Ids{alpha[0], alpha[1], alpha[3], alpha[4]}},
        {"one readable channel", &plain, OWN_PRIVATE, "alpha", 100, Ids{alpha[4]}},
        {"unreadable channel", &plain, PRIVATE, "alpha", 100, Ids{}},
        {"denied channel", &plain, DENIED, "alpha", 100, Ids{}},
        {"200 bytes", &plain, 0, long_query, 100, Ids{at_limit}},
        {"201 bytes", &plain, 0, long_query + "q", 100, std::nullopt},
        {"empty", &plain, 0, "", 100, std::nullopt},
        {"limit 0", &plain, 0, "alpha", 0, Ids{}},
        {"prefix mark", &plain, 0, "prefix*", 100, Ids{prefix}},
        {"OR", &plain, 0, "apple OR banana", 100, Ids{or_phrase}},
        {"column filter", &plain, 0, "content:xylophone", 100, Ids{column}},
        {"stray quote", &plain, 0, "say \"hi", 100, Ids{quoted}},
        {"lone quote", &plain, GENERAL, "\"", 100, Ids{}},
        {"soft-deleted", &plain, 0, "ghostword", 100, Ids{}},
        {"old text of an edit", &plain, 0, "oldword", 100, Ids{}},
        {"new text of an edit", &plain, GENERAL, "newword", 100, Ids{edited}},
    };
    for (const Case& c : cases) {
        auto r = search(*c.who, c.channel, c.query, c.limit);
        // A reply where none was wanted, or none where one was, ends the test.
        ASSERT_EQ(r.has_value(), c.hits.has_value()) << c.what;
        if (!r) continue;
        // The reply echoes the query text.
        EXPECT_EQ(r->query, c.query) << c.what;
        Ids want = *c.hits;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sorted_ids(*r), want) << c.what;
    }
    auto capped = search(plain, 0, "bulkword", 500);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->messages.size(), 100u);
}

TEST_F(Search, HitCarriesWebhookNameReplyExcerptAndExtras) {
    // 201 bytes of a: the quote keeps 197 and adds "...", 200 bytes in all.
    const uint64_t quoted_long = post(std::string(201, 'a'));
    const uint64_t reply = post("replyfinder", GENERAL, quoted_long);
    // 196 b, a two-byte character, then four c: keeping 197 bytes would split the character, so
    // the quote stops at 196.
    const uint64_t multibyte = post(std::string(196, 'b') + "\xC3\xA9" + "cccc");
    const uint64_t reply2 = post("secondfinder", GENERAL, multibyte);
    const uint64_t hook = post("hookyword");
    // webhook_name is set directly: the hit is expected to show Build Bot with author's id and
    // is_webhook false, and to be pinned.
    exec("UPDATE messages SET webhook_name = 'Build Bot', is_pinned = 1 WHERE id = " + n(hook));
    // Media row 77 must exist before it can be attached.
    exec("INSERT INTO media (id, uploader_id, filename, mime_type, size_bytes, stored_path, uploaded_at) "
         "VALUES (77, " + n(author) + ", 'f.png', 'image/png', 1, 'p', 0)");
    server.messages->add_attachment(hook, 77);
    ASSERT_TRUE(server.messages->add_reaction(hook, author, "heart", 10));

    auto r = search(plain, 0, "replyfinder");
    ASSERT_TRUE(r && r->messages.size() == 1);
    const TextMessageBroadcast& m = r->messages[0];
    EXPECT_EQ(m.message_id, reply);
    EXPECT_EQ(m.reply_to_id, quoted_long);
    EXPECT_EQ(m.reply_sender_name, "author");
    EXPECT_EQ(m.reply_content, std::string(197, 'a') + "...");
    r = search(plain, GENERAL, "secondfinder");
    ASSERT_TRUE(r && r->messages.size() == 1);
    EXPECT_EQ(r->messages[0].message_id, reply2);
    EXPECT_EQ(r->messages[0].reply_content, std::string(196, 'b') + "...");  // never half a character

    r = search(plain, 0, "hookyword");
    ASSERT_TRUE(r && r->messages.size() == 1);
    const TextMessageBroadcast& h = r->messages[0];
    EXPECT_EQ(h.sender_name, "Build Bot");
    EXPECT_EQ(h.sender_id, author);
    EXPECT_FALSE(h.is_webhook);
    EXPECT_TRUE(h.pinned);
    ASSERT_EQ(h.attachments.size(), 1u);
    EXPECT_EQ(h.attachments[0].media_id, 77u);
    ASSERT_EQ(h.reactions.size(), 1u);
    EXPECT_EQ(h.reactions[0].emoji_id, "heart");
}

TEST_F(Search, DeletedAndEditedStayRightAfterARestart) {
    {
        Database again;  // a restart's schema work, on a second connection
        // Runs a second schema setup on the same file; that connection closes at the end of this
        // block, before any search.
        ASSERT_TRUE(open_and_init(again, server.config.db_path));
    }
    // The search index must still be exact afterward, with the deleted word and the pre-edit word
    // still not found.
    EXPECT_TRUE(message_index_exact(*server.db));
    auto r = search(plain, 0, "ghostword");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->messages.empty());
    r = search(plain, 0, "oldword");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->messages.empty());
}

}  // namespace
}  // namespace orvane::server::test
