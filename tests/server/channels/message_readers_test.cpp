/*
 * Checks the message store's readers (history pages, the since backlog, reply quotes, and the
 * edit, delete and reaction feeds) against GENERAL, OTHER and two bulk channels. Each message gets
 * a fixture name through named(), and ids, span and reply render results as strings, so each case
 * compares one string. The test posts everything first and then rewrites rows directly with SQL:
 * NULL columns, a hard delete and a rename. Next it applies edits, deletes and reactions through
 * the store. Only then does the table of cases run, every case reading that final state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "server/db/database.h"
#include "tests/server/channels/message_fixture.h"

namespace orvane::server::test {
namespace {

constexpr uint32_t FILL = 4;  // 600 plain messages at 1..600 ms
constexpr uint32_t TIES = 5;  // 10 messages at 1 ms, then 120 at 2 ms

// The names map lets results print as m1, fill0 or tie129 instead of raw ids.
class MessageReadersTest : public MessageFixture {
protected:
    void SetUp() override {
        MessageFixture::SetUp();
        // Ids 4 and 5 must match FILL and TIES above, since the bulk posts go to those channel
        // ids.
        exec("INSERT INTO channels (id, name, created_at) VALUES (4, 'fill', 0), (5, 'ties', 0)");
        ann = tdb.add_user("ann");
        bob = tdb.add_user("bob");
        // The webhook post is sent with this user's id, and the webhook case expects it back as
        // sender_id.
        hook = tdb.add_user("[webhooks]");
    }

    // A message's fixture name, or its id when it has none.
    std::string name(uint64_t id) const {
        // An id with no recorded name prints as digits, which is why the purged-reply case shows a
        // reply_to_id of 0 as "0".
        auto it = names.find(id);
        return it != names.end() ? it->second : std::to_string(id);
    }
    // Records the name and returns the id unchanged, so a post call can be wrapped inline where
    // its id is assigned.
    uint64_t named(const std::string& n, uint64_t id) {
        names[id] = n;
        return id;
    }
    // Names are joined by single spaces in page order; an empty page yields an empty string, which
    // the cases use to mean no rows.
    std::string ids(const std::vector<TextMessageBroadcast>& page) const {
        std::string out;
        for (const TextMessageBroadcast& m : page) {
            if (!out.empty()) out += ' ';
            out += name(m.message_id);
        }
        return out;
    }
    // Size, first and last of a long page.
    std::string span(const std::vector<TextMessageBroadcast>& page) const {
        // An empty page is reported as "0" before front() and back() are touched, since both need
        // at least one element.
        if (page.empty()) return "0";
        return std::to_string(page.size()) + " " + name(page.front().message_id) + ".." + name(page.back().message_id);
    }
    // One message of a full history page of GENERAL.
    TextMessageBroadcast in_page(uint64_t id) {
        // A limit of 100 covers all eleven live GENERAL messages, so any of them is found; an
        // absent id yields a default-constructed message.
        for (TextMessageBroadcast& m : store.get_history(GENERAL, 0, 100)) {
            if (m.message_id == id) return m;
        }
        return {};
    }
    std::string reply(uint64_t id) {
        const TextMessageBroadcast m = in_page(id);
        // Gives the quoted message's name, the quoted sender and the quoted text; when nothing is
        // joined the last two are empty, for example "m10 : ".
        return name(m.reply_to_id) + " " + m.reply_sender_name + ": " + m.reply_content;
    }

    std::map<uint64_t, std::string> names;
    uint32_t ann = 0, bob = 0, hook = 0;
};

// Prints each event as message name, user id and emoji@time, joined by a comma and a space in the
// feed's own order; the name lookup is passed in because this function is not a fixture member.
std::string reactions(const std::vector<ReactionEvent>& list, const std::function<std::string(uint64_t)>& name) {
    std::string out;
    for (const ReactionEvent& e : list) {
        if (!out.empty()) out += ", ";
        out += name(e.message_id) + " " + std::to_string(e.user_id) + " " + e.emoji_id +
               "@" + std::to_string(e.at);
    }
    return out;
}

TEST_F(MessageReadersTest, PagesAndFeedsFollowTheirRules) {
    const std::string two_byte = "\xC3\xA9";
    // 196 ASCII bytes, then the two-byte character at bytes 197 and 198, then three more: a quote
    // keeping 197 bytes plus "..." would split that character, so the expected quote stops at 196.
    const std::string long201 = std::string(196, 'x') + two_byte + std::string(3, 'y');  // 201 bytes
    // Exactly at the 200-byte bound, so m7's quote of it is expected whole, with no ellipsis.
    const std::string exact200(200, 'z');

    const uint64_t m1 = named("m1", post(ann, "first", 1000));
    const uint64_t m2 = named("m2", post(bob, "second", 2000));
    const uint64_t m3 = named("m3", post(ann, long201, 3000));
    // m2 is later edited and soft-deleted, yet m4 must still quote it with its edited text.
    const uint64_t m4 = named("m4", post(ann, "re second", 4000, m2));
    const uint64_t m5 = named("m5", post(bob, exact200, 5000));
    const uint64_t m6 = named("m6", post(bob, "re long", 6000, m3));
    const uint64_t m7 = named("m7", post(ann, "re exact", 6500, m5));
    // Posted by hook under the display name Deploy Bot; the readers must report that name, hook's
    // id and is_webhook 1.
    const uint64_t m8 = named("m8", webhook_post(hook, "Deploy Bot", "hook post", 7000));
    const uint64_t m9 = named("m9", post(ann, "re hook", 8000, m8));
    // m10 lives in OTHER, so m11 in GENERAL replies across channels, and its quote is expected to
    // join nothing.
    const uint64_t m10 = named("m10", post(ann, "elsewhere", 8500, 0, OTHER));
    const uint64_t m11 = named("m11", post(ann, "cross", 8600, m10));
    // The >>id reference in the text is expected to surface as m12's first post_ref, pointing at
    // m1 with m1's latest content.
    const uint64_t m12 = named("m12", post(ann, "see >>" + std::to_string(m1), 8700));
    const uint64_t m13 = named("m13", post(ann, "purged later", 8800));
    const uint64_t m14 = named("m14", post(bob, "re purged", 8900, m13));
    // Forces NULL into columns that the readers must turn into 0 and an empty string.
    exec("UPDATE messages SET is_pinned = NULL, edited_at = NULL, forwarded_from_id = NULL, "
         "forwarded_from_channel = NULL, forwarded_from_username = NULL WHERE id = " + std::to_string(m12));
    // A hard delete, unlike the store's soft one: m13 vanishes from every page, and m14 then reads
    // a reply_to_id of 0.
    exec("DELETE FROM messages WHERE id = " + std::to_string(m13));
    // Renamed after posting, so sender and reply names are expected as robert, the current
    // username.
    exec("UPDATE users SET username = 'robert' WHERE id = " + std::to_string(bob));
    {
        // The 730 bulk posts commit together; a failed commit stops the test before any case runs.
        Transaction tx(db());
        // fill<i> sits at 1+i ms, one per millisecond: limits above 100 are held to 100, giving
        // fill500..fill599, and before 301 with limit 50 gives fill250..fill299, with no widening.
        for (int i = 0; i < 600; ++i) named("fill" + std::to_string(i), post(ann, "f", 1 + i, 0, FILL));
        // tie0..tie9 sit at 1 ms and tie10..tie129 at 2 ms. A newest page of 50 falls wholly
        // inside 2 ms, so it is widened to all 120 rows, and paging before 2 then yields exactly
        // the ten at 1 ms.
        for (int i = 0; i < 130; ++i) named("tie" + std::to_string(i), post(ann, "t", i < 10 ? 1 : 2, 0, TIES));
        ASSERT_TRUE(tx.commit());
    }

    // Changes: m3 edited exactly at 10000, m1 twice, m2 edited then deleted.
    ASSERT_TRUE(store.edit_message(m3, long201, 10000));
    // m1 is edited twice, and the edits feed must report only the later edit, at 10500 with text
    // first v3.
    ASSERT_TRUE(store.edit_message(m1, "first v2", 10200));
    ASSERT_TRUE(store.edit_message(m1, "first v3", 10500));
    // signed_at 777 is expected both on m1's page entry and in its edit event; m3, never signed,
    // shows 0.
    store.set_signature(m1, MessageSignature{std::vector<uint8_t>(32, 1), std::vector<uint8_t>(64, 2), 777, {}});
    // m2 is edited at 11000 and deleted at 11500. It drops out of the edits feed, appears in the
    // deletes feed, and its fire reaction counts as removed at 11500.
    ASSERT_TRUE(store.edit_message(m2, "second v2", 11000));
    ASSERT_TRUE(store.add_reaction(m2, ann, "fire", 10500));
    ASSERT_TRUE(store.delete_message(m2, 11500));  // removes its reaction too
    ASSERT_TRUE(store.add_reaction(m1, bob, "fire", 12000));
    ASSERT_TRUE(store.add_reaction(m1, bob, "heart", 12100));
    // heart is removed at 12200, so only fire remains on m1's page entry, and heart appears in the
    // removed feed.
    ASSERT_TRUE(store.remove_reaction(m1, bob, "heart", 12200));
    // star is added at exactly 10000, removed, then re-added. The added feed since 10000 shows
    // only 12300, and the removed feed omits the 10100 removal once the row is live again.
    ASSERT_TRUE(store.add_reaction(m3, ann, "star", 10000));
    ASSERT_TRUE(store.remove_reaction(m3, ann, "star", 10100));
    ASSERT_TRUE(store.add_reaction(m3, ann, "star", 12300));  // re-added

    // Adapter so the free reactions() function can resolve fixture names.
    auto n = [this](uint64_t id) { return name(id); };
    const std::string A = std::to_string(ann), B = std::to_string(bob);
    // Each case's actual is a lambda, so every read runs only after all the writes above.
    struct Case {
        const char* what;
        std::function<std::string()> actual;
        std::string expected;
    } cases[] = {
        {"history: newest, oldest first", [&] { return ids(store.get_history(GENERAL, 0, 3)); }, "m11 m12 m14"},
        {"history: strictly older than before", [&] { return ids(store.get_history(GENERAL, 5000, 2)); }, "m3 m4"},
        {"history: whole channel, deleted and purged absent", [&] { return ids(store.get_history(GENERAL, 0, 100)); },
         "m1 m3 m4 m5 m6 m7 m8 m9 m11 m12 m14"},
        {"history: before at the oldest", [&] { return ids(store.get_history(GENERAL, 1000, 100)); }, ""},
        {"history: limit 0", [&] { return ids(store.get_history(GENERAL, 0, 0)); }, ""},
        {"history: limit 101", [&] { return span(store.get_history(FILL, 0, 101)); }, "100 fill500..fill599"},
        {"history: limit 65535", [&] { return span(store.get_history(FILL, 0, 65535)); }, "100 fill500..fill599"},
        {"history: a full page carries its oldest millisecond whole",
         [&] { return span(store.get_history(TIES, 0, 50)); }, "120 tie10..tie129"},
        {"history: paging back from it skips nothing", [&] { return span(store.get_history(TIES, 2, 50)); },
         "10 tie0..tie9"},
        {"history: a page that ends with its millisecond is not widened",
         [&] { return span(store.get_history(FILL, 301, 50)); }, "50 fill250..fill299"},
        {"since: id order", [&] { return ids(store.get_messages_since(GENERAL, 0, 2)); }, "m1 m3"},
        {"since: peek of a deleted message gives the next", [&] { return ids(store.get_messages_since(GENERAL, m2 - 1, 1)); },
         "m3"},
        {"since: peek of a live message", [&] { return ids(store.get_messages_since(GENERAL, m4 - 1, 1)); }, "m4"},
        {"since: at the newest", [&] { return ids(store.get_messages_since(GENERAL, m14, 10)); }, ""},
        {"since: beyond any stored id", [&] { return ids(store.get_messages_since(GENERAL, 0x8000000000000000ull, 10)); },
         ""},
        {"since: limit 0 means 100", [&] { return span(store.get_messages_since(FILL, 0, 0)); }, "100 fill0..fill99"},
        {"since: limit 501", [&] { return span(store.get_messages_since(FILL, 0, 501)); }, "500 fill0..fill499"},
        {"since: other channel", [&] { return ids(store.get_messages_since(OTHER, 0, 0)); }, "m10"},
        {"reply to a soft-deleted message is still quoted", [&] { return reply(m4); }, "m2 robert: second v2"},
        {"reply of 200 bytes stays whole", [&] { return reply(m7); }, "m5 robert: " + exact200},
        {"reply of 201 bytes is cut on a character boundary", [&] { return reply(m6); },
         "m3 ann: " + std::string(196, 'x') + "..."},
        {"reply to a webhook post", [&] { return reply(m9); }, "m8 Deploy Bot: hook post"},
        {"reply across channels joins nothing", [&] { return reply(m11); }, "m10 : "},
        {"reply to a purged message", [&] { return reply(m14); }, "0 : "},
        {"webhook sender",
         [&] {
             const TextMessageBroadcast m = in_page(m8);
             return m.sender_name + " " + std::to_string(m.sender_id) + " " + std::to_string(m.is_webhook);
         },
         "Deploy Bot " + std::to_string(hook) + " 1"},
        {"renamed author", [&] { return in_page(m5).sender_name + " " + std::to_string(in_page(m5).is_webhook); },
         "robert 0"},
        {"NULL columns",
         [&] {
             const TextMessageBroadcast m = in_page(m12);
             // Concatenates edited, edited_at, pinned and both forward ids, so any NULL not mapped
             // to zero changes the string.
             return std::to_string(m.edited) + std::to_string(m.edited_at) + std::to_string(m.pinned) +
                    std::to_string(m.forwarded_from_id) + std::to_string(m.forwarded_from_channel) + "'" +
                    m.forwarded_from_username + "'";
         },
         "00000''"},
        {"extras on a page",
         [&] {
             const TextMessageBroadcast m = in_page(m12);
             const TextMessageBroadcast first = in_page(m1);
             // at(0) throws and fails the case if m12 has no post ref or m1 has no reaction.
             return name(m.post_refs.at(0).message_id) + " " + m.post_refs.at(0).content + " / " +
                    first.reactions.at(0).emoji_id + " " + std::to_string(first.signature.signed_at) + " " +
                    std::to_string(first.edited);
         },
         "m1 first v3 / fire 777 1"},
        {"edits: latest state once, at since left out, deleted left out",
         [&] {
             std::string out;
             // Since 9999 with limit 0: m3's edit at 10000 and m1's at 10500 come in time order,
             // and m2 is absent because it was deleted.
             for (const MessageEditEvent& e : store.get_edits_since(GENERAL, 9999, 0)) {
                 out += name(e.message_id) + "@" + std::to_string(e.edited_at) + " sig" +
                        std::to_string(e.signature.signed_at) + (e.message_id == m1 ? " " + e.content : "") + "; ";
             }
             return out;
         },
         "m3@10000 sig0; m1@10500 sig777 first v3; "},
        {"edits: an edit at exactly since",
         [&] { return std::to_string(store.get_edits_since(GENERAL, 10000, 0).size()); }, "1"},
        {"deletes",
         [&] {
             std::string out;
             for (const MessageDeleteEvent& e : store.get_deletes_since(GENERAL, 0, 0))
                 out += name(e.message_id) + "@" + std::to_string(e.deleted_at);
             return out;
         },
         "m2@11500"},
        {"deletes: at exactly since", [&] { return std::to_string(store.get_deletes_since(GENERAL, 11500, 0).size()); },
         "0"},
        {"reactions added: re-added counted, removed again not",
         [&] { return reactions(store.get_reactions_added_since(GENERAL, 10000, 0), n); },
         "m1 " + B + " fire@12000, m3 " + A + " star@12300"},
        {"reactions removed: also by the message's deletion",
         [&] { return reactions(store.get_reactions_removed_since(GENERAL, 10000, 0), n); },
         "m2 " + A + " fire@11500, m1 " + B + " heart@12200"},
        {"feeds cut independently",
         [&] {
             // Limit 1 on each feed: each one is cut by its own limit, whatever the others hold.
             return std::to_string(store.get_edits_since(GENERAL, 0, 1).size()) +
                    std::to_string(store.get_deletes_since(GENERAL, 0, 1).size()) +
                    std::to_string(store.get_reactions_added_since(GENERAL, 0, 1).size()) +
                    std::to_string(store.get_reactions_removed_since(GENERAL, 0, 1).size());
         },
         "1111"},
        {"feeds of another channel", [&] { return reactions(store.get_reactions_added_since(OTHER, 0, 0), n); }, ""},
    };
    // EXPECT rather than ASSERT, so every case runs and each failure is tagged with its
    // description.
    for (const Case& c : cases) EXPECT_EQ(c.actual(), c.expected) << c.what;
}

}  // namespace
}  // namespace orvane::server::test
