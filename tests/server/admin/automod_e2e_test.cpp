// Automatic moderation and moderator warnings against the real binary over
// TLS: a member's post that breaks two rules reaches everyone unchanged and
// leaves two audit rows and two console lines; the owner's post leaves none;
// an edit and a thread message are checked too; a warning reaches the member
// at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/automod_records.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/member_admin_records.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/records.h"
#include "common/protocol/thread_records.h"
#include "server/db/database.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_database.h"

namespace orvane::test {
namespace {

// Builds a post to the general channel; every other field keeps the record's default.
TextMessageSend post_text(const std::string& content) {
    TextMessageSend m;
    m.channel_id = GENERAL;
    m.content = content;
    return m;
}

class AutoModE2E : public E2eServer {
protected:
    // The owner enters and joins before ann, so the owner holds the first account and owns the
    // server, and ann stays a plain member whose posts automod examines.
    void SetUp() override {
        E2eServer::SetUp();
        for (E2eMember* m : {&owner, &ann}) {  // the first account owns the server
            enter(*m);
            join(*m);
        }
    }
    // Opens the running server's database file in a separate handle and counts audit rows for one
    // action. A failed open is only an EXPECT failure, so the count query still runs.
    int64_t audits(const std::string& action) {
        Database db;
        EXPECT_TRUE(open_and_init(db, server.dir().file("orvane.db")));
        return scalar(db, "SELECT COUNT(*) FROM audit_log WHERE action = '" + action + "'");
    }
    // Every rule change is answered with one AutoModRulesResponse carrying the list. Expecting
    // exactly one answer, marked ok, means the rule was stored before the next step.
    void add_rule(const AutoModRule& rule) {
        ASSERT_TRUE(send_record(owner.client, MessageType::AutoModRuleUpsert, AutoModRuleUpsert{rule}));
        const auto list = all_of<AutoModRulesResponse>(owner, MessageType::AutoModRulesResponse);
        ASSERT_EQ(list.size(), 1u);
        ASSERT_TRUE(list[0].ok) << list[0].error;
    }

    E2eMember owner{"owner"};
    E2eMember ann{"ann"};
};

TEST_F(AutoModE2E, HitsAreRecordedAndThePostDeliveredUnchanged) {
    // Fields follow the id, name, type, pattern, threshold, enabled order of the reader. Id 0 asks
    // for a new rule. The word rule's "spam*" catches "SPAMMY" despite the case difference.
    add_rule({0, "words", 0, "spam*", 0, true});
    // The type-2 link rule is given ok.test as its pattern, yet the post links to bad.test, and
    // that is the hit it reports.
    add_rule({0, "links", 2, "ok.test", 0, true});
    const std::string content = "SPAMMY deal at https://bad.test/now";

    ASSERT_TRUE(send_record(ann.client, MessageType::TextMessageSend, post_text(content)));
    // The sender's drain first: it ends after the server handled the post.
    for (const ServerNotice& n : all_of<ServerNotice>(ann, MessageType::ServerNotice)) ADD_FAILURE() << n.text;
    // The owner gets the post exactly as sent: automod records hits but does not rewrite or block
    // the message.
    const auto got = all_of<TextMessageBroadcast>(owner, MessageType::TextMessageBroadcast);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].content, content);
    // Console lines name the poster and the stored message id, so the id comes from the broadcast.
    const std::string line = "[AutoMod] ann (msg " + std::to_string(got[0].message_id) + "): ";
    // The binary's stdout is read from another process and can lag, so this waits for the later of
    // the two lines before searching the whole output.
    ASSERT_TRUE(server.wait_for(line + "links"));
    // Both lines must be adjacent and in this order: the word rule before the link rule.
    EXPECT_NE(server.stdout_text().find(line + "words\n" + line + "links\n"), std::string::npos);
    EXPECT_EQ(audits("automod_hit"), 2);

    // The owner's identical post is not examined, so the hit count stays at 2 while ann still
    // receives it.
    ASSERT_TRUE(send_record(owner.client, MessageType::TextMessageSend, post_text(content)));
    drain(owner);
    EXPECT_EQ(all_of<TextMessageBroadcast>(ann, MessageType::TextMessageBroadcast).size(), 1u);
    EXPECT_EQ(audits("automod_hit"), 2);

    // "plain spam" breaks only the word rule, so the edit adds a single hit.
    ASSERT_TRUE(send_record(ann.client, MessageType::MessageEditRequest,
                            MessageEditRequest{GENERAL, got[0].message_id, "plain spam", {}}));
    drain(ann);
    EXPECT_EQ(all_of<MessageEditBroadcast>(owner, MessageType::MessageEditBroadcast).size(), 1u);
    EXPECT_EQ(audits("automod_hit"), 3);

    // The thread hangs off ann's flagged message. Its creation must succeed before a thread
    // message can be checked.
    ASSERT_TRUE(send_record(ann.client, MessageType::ThreadCreateRequest,
                            ThreadCreateRequest{GENERAL, got[0].message_id, "t", false, ""}));
    const auto made = all_of<ThreadCreateResponse>(ann, MessageType::ThreadCreateResponse);
    ASSERT_EQ(made.size(), 1u);
    ASSERT_TRUE(made[0].success) << made[0].message;
    ASSERT_TRUE(send_record(ann.client, MessageType::ThreadMessageSend,
                            ThreadMessageSend{made[0].thread.thread_id, "see www.bad.test", 0}));
    drain(ann);
    EXPECT_EQ(audits("automod_hit"), 4);
}

TEST_F(AutoModE2E, AWarningReachesTheMember) {
    // A Warning note is answered to the moderator with the member's notes file, which now holds
    // this one note.
    ASSERT_TRUE(send_record(owner.client, MessageType::ModNoteAdd, ModNoteAdd{ann.id, ModNoteKind::Warning, "be kind"}));
    const auto file = all_of<ModNotesResponse>(owner, MessageType::ModNotesResponse);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_TRUE(file[0].success);
    ASSERT_EQ(file[0].notes.size(), 1u);
    // The warned member gets the note text pushed straight away, without asking for it.
    const auto warned = all_of<UserWarningNotify>(ann, MessageType::UserWarningNotify);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].text, "be kind");
    EXPECT_EQ(audits("user_warn"), 1);
}

}  // namespace
}  // namespace orvane::test
