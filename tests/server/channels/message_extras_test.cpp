/*
 * Checks how the message store fills in a page's extras: attachments, reactions, signatures and
 * post references written as >>id. Each test builds messages in MessageFixture's database, hands
 * attach_page_extras or attach_post_refs a bare page, and compares the filled fields with expected
 * strings. trace_statements counts and records the SQL run during a call, so the tests can show
 * that a page costs a fixed number of statements, each binding its ids in one IN list, whatever
 * its size. The single-message readers are checked against the same strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/server/channels/message_fixture.h"
#include "tests/support/statement_trace.h"

namespace orvane::server::test {
namespace {

// Flattens reactions into "emojixcount[user;user;] " per entry in the store's order, so a whole
// list compares as one string.
std::string summary(const std::vector<ReactionInfo>& entries) {
    std::string out;
    for (const ReactionInfo& r : entries) {
        out += r.emoji_id + "x" + std::to_string(r.count) + "[";
        for (uint32_t u : r.user_ids) out += std::to_string(u) + ";";
        out += "] ";
    }
    return out;
}

// One "media_id:filename " per attachment, in the store's order.
std::string summary(const std::vector<AttachmentInfo>& list) {
    std::string out;
    for (const AttachmentInfo& a : list) out += std::to_string(a.media_id) + ":" + a.filename + " ";
    return out;
}

// True when any recorded statement text contains `part`; used to look for IN placeholder lists.
bool any_contains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != t.npos; });
}

// Adds three users to MessageFixture's database; their ids come from the test database.
class MessageExtrasTest : public MessageFixture {
protected:
    void SetUp() override {
        MessageFixture::SetUp();
        ann = tdb.add_user("ann");
        bob = tdb.add_user("bob");
        cy = tdb.add_user("cy");
    }
    uint32_t ann = 0, bob = 0, cy = 0;
};

TEST_F(MessageExtrasTest, PageGetsAttachmentsReactionsAndSignatures) {
    const uint64_t a = post(ann, "with files", 10);
    const uint64_t b = post(bob, "reacted to", 20);
    const uint64_t c = post(cy, "plain", 30);
    for (uint64_t m : {21, 22, 23}) add_media(m, "f" + std::to_string(m) + ".png", ann);
    // Attached in the order 23, 21, 22; with 21's media row gone, the page lists 23 then 22.
    store.add_attachment(a, 23);
    store.add_attachment(a, 21);
    store.add_attachment(a, 22);
    // A media row removed under its attachment (as a raw delete would).
    exec("PRAGMA foreign_keys = OFF");
    exec("DELETE FROM media WHERE id = 21");
    exec("PRAGMA foreign_keys = ON");

    // fire holds ann (100) and cy (102), because bob added at 103 and removed at 104: fire x2
    // [ann;cy]. heart holds bob (101) and then ann, removed at 106 and added again at 107: heart
    // x2 [bob;ann]. The entries come out as custom:party, fire, heart, not in the order they were
    // first reacted.
    ASSERT_TRUE(store.add_reaction(b, ann, "fire", 100));
    ASSERT_TRUE(store.add_reaction(b, bob, "heart", 101));
    ASSERT_TRUE(store.add_reaction(b, cy, "fire", 102));
    ASSERT_TRUE(store.add_reaction(b, bob, "fire", 103));
    ASSERT_TRUE(store.remove_reaction(b, bob, "fire", 104));  // removed: not counted
    ASSERT_TRUE(store.add_reaction(b, ann, "heart", 105));
    ASSERT_TRUE(store.remove_reaction(b, ann, "heart", 106));
    ASSERT_TRUE(store.add_reaction(b, ann, "heart", 107));  // revived: counted, as the latest
    ASSERT_TRUE(store.add_reaction(b, cy, "custom:party", 108));

    const MessageSignature with_files{std::vector<uint8_t>(32, 1), std::vector<uint8_t>(64, 2), 555,
                                      std::vector<uint8_t>(64, 3)};
    store.set_signature(a, with_files);
    store.set_signature(b, MessageSignature{std::vector<uint8_t>(32, 4), std::vector<uint8_t>(64, 5), 666, {}});
    EXPECT_EQ(scalar(db(), "SELECT attachment_sha256 IS NULL FROM message_signatures WHERE signed_at = 666"), 1);

    std::vector<TextMessageBroadcast> page = bare_page({a, b, c});
    const StatementTrace trace = trace_statements(db(), [&] { store.attach_page_extras(page); });
    // Attachment links, their files (the media store's), reactions and
    // signatures; nothing to resolve: no post-reference statement.
    EXPECT_EQ(trace.count, 4);
    // The three message ids are bound in one IN (?,?,?) list, not one statement per message.
    EXPECT_TRUE(any_contains(trace.texts, "IN (?,?,?)"));

    EXPECT_EQ(summary(page[0].attachments), "23:f23.png 22:f22.png ");  // attach order, gone media left out
    EXPECT_TRUE(page[0].reactions.empty());
    EXPECT_EQ(page[0].signature.signed_at, 555);
    EXPECT_EQ(page[0].signature.attachment_sha256, with_files.attachment_sha256);

    const std::string expected = "custom:partyx1[" + std::to_string(cy) + ";] firex2[" + std::to_string(ann) + ";" +
                                 std::to_string(cy) + ";] heartx2[" + std::to_string(bob) + ";" +
                                 std::to_string(ann) + ";] ";
    EXPECT_EQ(summary(page[1].reactions), expected);
    EXPECT_TRUE(page[1].attachments.empty());
    EXPECT_EQ(page[1].signature.public_key, std::vector<uint8_t>(32, 4));
    EXPECT_TRUE(page[1].signature.attachment_sha256.empty());  // NULL column

    EXPECT_TRUE(page[2].attachments.empty());
    EXPECT_TRUE(page[2].reactions.empty());
    // c has no signature row, so it gets signed_at 0 and an empty signature.
    EXPECT_EQ(page[2].signature.signed_at, 0);
    EXPECT_TRUE(page[2].signature.signature.empty());

    // The single-message readers agree with the batches.
    EXPECT_EQ(summary(store.get_attachments(a)), "23:f23.png 22:f22.png ");
    EXPECT_EQ(summary(store.get_reactions(b)), expected);
    EXPECT_TRUE(store.get_attachments(c).empty());
    EXPECT_EQ(store.count_attachments(a), 2u);
    EXPECT_EQ(store.count_attachments(c), 0u);
    EXPECT_TRUE(store.get_reactions(987654).empty());

    // A one-message page binds a single placeholder, IN (?), and no longer list.
    std::vector<TextMessageBroadcast> one = bare_page({b});
    const StatementTrace single = trace_statements(db(), [&] { store.attach_page_extras(one); });
    EXPECT_TRUE(any_contains(single.texts, "IN (?)"));
    EXPECT_FALSE(any_contains(single.texts, "IN (?,"));
    EXPECT_EQ(summary(one[0].reactions), expected);
}

// Each of 100 posts references the target. A page of 1 and a page of 100 both take four
// statements, and an empty page takes none.
TEST_F(MessageExtrasTest, StatementsPerPageDoNotGrowWithThePage) {
    const uint64_t target = post(ann, "target", 1);
    std::vector<uint64_t> ids;
    for (int i = 0; i < 100; ++i) {
        ids.push_back(post(bob, "see >>" + std::to_string(target) + " and >>" + std::to_string(9000 + i), 10 + i));
        ASSERT_TRUE(store.add_reaction(ids.back(), ann, "fire", 100));
    }
    auto run = [&](std::vector<TextMessageBroadcast> page) {
        // Every message's content is replaced by a reference to target, so each run has references
        // to resolve.
        for (TextMessageBroadcast& m : page) m.content = "see >>" + std::to_string(target);
        return trace_statements(db(), [&] { store.attach_page_extras(page); }).count;
    };
    EXPECT_EQ(trace_statements(db(), [&] {
                  std::vector<TextMessageBroadcast> empty;
                  store.attach_page_extras(empty);
              }).count,
              0);
    EXPECT_EQ(run(bare_page({ids[0]})), 4);
    EXPECT_EQ(run(bare_page(ids)), 4);

    // More than one IN list's worth of distinct references: one more statement.
    std::vector<TextMessageBroadcast> wide = bare_page(ids);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        for (int r = 0; r < 6; ++r) wide[i].content += ">>" + std::to_string(100000 + i * 6 + r) + " ";
    }
    wide.back().content += ">>" + std::to_string(target);  // the 601st id: in the second chunk
    const StatementTrace trace = trace_statements(db(), [&] { store.attach_post_refs(wide); });
    EXPECT_EQ(trace.count, 2);
    ASSERT_EQ(wide.back().post_refs.size(), 1u);
    EXPECT_EQ(wide.back().post_refs[0].message_id, target);
}

// Of page[0]'s five references only live and hook resolve, in written order; the deleted message,
// the one in OTHER and the unknown 424242 are dropped. A webhook post resolves with author_id 0
// and the hook's name, and a user's post under the current username.
TEST_F(MessageExtrasTest, PostRefsResolveLiveSameChannelMessages) {
    const std::string two_byte = "\xC3\xA9";
    const uint64_t live = post(ann, "the original", 1);
    const uint64_t gone = post(ann, "deleted later", 2);
    ASSERT_TRUE(store.delete_message(gone, 3));
    const uint64_t elsewhere = post(ann, "other channel", 4, 0, OTHER);
    const uint64_t hook = webhook_post(bob, "Deploy Bot", "from a hook", 5);
    // In split the two-byte character sits at bytes 99-100, across a 100-byte preview, so the
    // preview stops at 99 'a's. In starts it begins at byte 100, so the preview is exactly 100
    // 'a's.
    const uint64_t split = post(cy, std::string(99, 'a') + two_byte + std::string(49, 'b'), 6);  // 150 bytes
    const uint64_t starts = post(cy, std::string(100, 'a') + two_byte + std::string(48, 'b'), 7);
    exec("UPDATE users SET username = 'annie' WHERE id = " + std::to_string(ann));

    auto ref = [](uint64_t id) { return ">>" + std::to_string(id) + " "; };
    std::vector<TextMessageBroadcast> page = bare_page({100, 101, 102});
    page[0].content = ref(gone) + ref(elsewhere) + ref(424242) + ref(live) + ref(hook);
    // The reference to live inside the ``` fence is not resolved; page[1] gets only split and
    // starts.
    page[1].content = "```\n" + ref(live) + "\n```\n" + ref(split) + ref(starts);
    page[2].content = "no references";
    page[2].post_refs = {PostRef{1, 1, "stale", "stale"}};  // cleared by a pass that resolves anything
    store.attach_post_refs(page);

    ASSERT_EQ(page[0].post_refs.size(), 2u);
    EXPECT_EQ(page[0].post_refs[0].message_id, live);
    EXPECT_EQ(page[0].post_refs[0].author_id, ann);
    EXPECT_EQ(page[0].post_refs[0].author_name, "annie");  // the current name
    EXPECT_EQ(page[0].post_refs[0].content, "the original");
    EXPECT_EQ(page[0].post_refs[1].message_id, hook);
    EXPECT_EQ(page[0].post_refs[1].author_id, 0u);
    EXPECT_EQ(page[0].post_refs[1].author_name, "Deploy Bot");

    ASSERT_EQ(page[1].post_refs.size(), 2u);
    EXPECT_EQ(page[1].post_refs[0].content, std::string(99, 'a'));  // the character at 99-100 is left out
    EXPECT_EQ(page[1].post_refs[1].content, std::string(100, 'a'));
    EXPECT_TRUE(page[2].post_refs.empty());

    // The same reference from the other channel resolves there.
    std::vector<TextMessageBroadcast> other = bare_page({200}, OTHER);
    // From OTHER, elsewhere resolves, and live, in GENERAL, does not.
    other[0].content = ref(elsewhere) + ref(live);
    store.attach_post_refs(other);
    ASSERT_EQ(other[0].post_refs.size(), 1u);
    EXPECT_EQ(other[0].post_refs[0].message_id, elsewhere);

    // Nothing to resolve: the lists are left as they were.
    std::vector<TextMessageBroadcast> none = bare_page({300});
    none[0].post_refs = {PostRef{1, 1, "kept", "kept"}};
    EXPECT_EQ(trace_statements(db(), [&] { store.attach_post_refs(none); }).count, 0);
    EXPECT_EQ(none[0].post_refs.size(), 1u);
}

TEST_F(MessageExtrasTest, FailedResolutionChangesNoMessage) {
    const uint64_t live = post(ann, "the original", 1);
    std::vector<TextMessageBroadcast> page = bare_page({100});
    page[0].content = ">>" + std::to_string(live);
    page[0].post_refs = {PostRef{7, 7, "before", "before"}};
    // The resolver's statement no longer prepares.
    exec("ALTER TABLE messages RENAME COLUMN webhook_name TO hook_name");
    // After the rename, attach_post_refs must leave the earlier PostRef in place rather than clear
    // it.
    store.attach_post_refs(page);
    ASSERT_EQ(page[0].post_refs.size(), 1u);
    EXPECT_EQ(page[0].post_refs[0].author_name, "before");
}

}  // namespace
}  // namespace orvane::server::test
