// Automatic moderation through its handlers: who may change the rules, what
// each change answers and audits, and what a member's post, edit and thread
// message leave behind (audit rows and console lines, the message untouched).
#include <gtest/gtest.h>

#include <string>

#include "common/clock.h"
#include "common/protocol/automod_records.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/thread_records.h"
#include "server/admin/auto_mod.h"
#include "server/auth/permissions.h"
#include "server/channels/message_store.h"
#include "server/channels/thread_manager.h"
#include "server/core/rate_limiter.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using orvane::test::next_record;
using orvane::test::scalar;
using orvane::test::text;

// Runs the handlers in-process against a live server. Each handler is called directly for a
// session, and the client's frames are read back.
class AutoModHandlers : public orvane::test::LiveServer {
public:
    // The owner account comes first so that it is the owner. Three accounts then each get one
    // right: ADMINISTRATOR, MANAGE_SERVER or MODERATE_MESSAGES. ann has none. drain_all discards
    // setup traffic so that later reads see only each test's frames.
    void SetUp() override {
        LiveServer::SetUp();
        owner_account();
        admin = moderator("admin", ADMINISTRATOR);
        manager = moderator("manager", MANAGE_SERVER);
        mod = moderator("mod", MODERATE_MESSAGES);
        ann = member("ann");
        drain_all();
    }

    // Each upsert answers the caller with a full rules list, ok or not. This returns the next one
    // from the caller's client.
    AutoModRulesResponse upsert(Peer& who, AutoModRule rule) {
        call(&OrvaneServer::handle_automod_rule_upsert, *who.session, AutoModRuleUpsert{rule});
        return next_record<AutoModRulesResponse>(*who.client, MessageType::AutoModRulesResponse);
    }
    int64_t audits(const std::string& action) {
        return scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = '" + action + "'");
    }
    void post(Peer& who, const std::string& content) {
        TextMessageSend m;
        m.channel_id = orvane::test::GENERAL;
        m.content = content;
        call(&OrvaneServer::handle_text_message, *who.session, m);
    }

    Peer admin, manager, mod, ann;
};

TEST_F(AutoModHandlers, ChangesAnswerTheListAndAreAudited) {
    // MANAGE_SERVER is enough to change rules. The name is trimmed before storing, as the audit's
    // target_name shows.
    const AutoModRulesResponse created = upsert(manager, {0, "  words ", 0, "spam", 0, true});
    ASSERT_TRUE(created.ok);
    ASSERT_EQ(created.rules.size(), 1u);
    const uint32_t id = created.rules[0].id;
    EXPECT_EQ(text(*server.db, "SELECT target_name FROM audit_log WHERE action = 'automod_rule_create'"), "words");

    // A refusal answers the unchanged list and audits nothing.
    const AutoModRulesResponse refused = upsert(manager, {id, "words", 1, "", 0, true});
    // Type 1 with a threshold of 0 fails validation. The answer still lists the stored rule, still
    // type 0.
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "Mention limit must be 1-100");
    ASSERT_EQ(refused.rules.size(), 1u);
    EXPECT_EQ(refused.rules[0].type, 0);
    EXPECT_EQ(audits("automod_rule_update"), 0);

    // A valid update of the same id is audited once as automod_rule_update.
    EXPECT_TRUE(upsert(manager, {id, "words", 0, "eggs", 0, true}).ok);
    EXPECT_EQ(audits("automod_rule_update"), 1);

    // Deleting an id nobody has is answered ok and audited all the same.
    call(&OrvaneServer::handle_automod_rule_delete, *manager.session, AutoModRuleDelete{id + 100});
    // The list is unchanged at one rule because the id matched nothing. The audit row's target_id
    // still records the requested id.
    const auto deleted = next_record<AutoModRulesResponse>(*manager.client, MessageType::AutoModRulesResponse);
    EXPECT_TRUE(deleted.ok);
    EXPECT_EQ(deleted.rules.size(), 1u);
    EXPECT_EQ(scalar(*server.db, "SELECT target_id FROM audit_log WHERE action = 'automod_rule_delete'"), id + 100);
}

TEST_F(AutoModHandlers, MembersWithoutTheRightGetNoAnswer) {
    call(&OrvaneServer::handle_automod_rules_request, *ann.session, AutoModRulesRequest{});
    // MODERATE_MESSAGES alone does not allow rule changes. None of these three calls gets any
    // answer.
    call(&OrvaneServer::handle_automod_rule_upsert, *mod.session, AutoModRuleUpsert{{0, "x", 0, "spam", 0, true}});
    call(&OrvaneServer::handle_automod_rule_delete, *ann.session, AutoModRuleDelete{1});
    // A type of 3 fails the reader: dropped.
    BinaryWriter bad;
    bad.write_u32(0);
    bad.write_string("x");
    bad.write_u8(3);
    bad.write_string("spam");
    bad.write_u32(0);
    bad.write_bool(true);
    BinaryReader reader(bad.data());
    server.handle_automod_rule_upsert(*manager.session, reader);
    // An empty result means the client received nothing between the handler call and the
    // heartbeat's pong.
    EXPECT_TRUE(frames_before_pong(*ann.client).empty());
    EXPECT_TRUE(frames_before_pong(*mod.client).empty());
    EXPECT_TRUE(frames_before_pong(*manager.client).empty());
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM automod_rules"), 0);

    // ADMINISTRATOR covers reading the rules, unlike the two refusals above.
    call(&OrvaneServer::handle_automod_rules_request, *admin.session, AutoModRulesRequest{});
    EXPECT_TRUE(next_record<AutoModRulesResponse>(*admin.client, MessageType::AutoModRulesResponse).ok);
}

TEST_F(AutoModHandlers, AStoredChangeWhoseReloadFailsIsAuditedAndTold) {
    ASSERT_TRUE(upsert(manager, {0, "first", 0, "spam", 0, true}).ok);
    // Puts a view in the table's place. With one row, enabled reads through normally. Once a
    // second row exists, abs of the smallest 64-bit integer raises SQLite's integer overflow, so
    // every reload of the rules fails.
    exec("ALTER TABLE automod_rules RENAME TO automod_rows");
    exec("CREATE VIEW automod_rules AS SELECT id, name, type, pattern, threshold, "
         "CASE WHEN (SELECT COUNT(*) FROM automod_rows) > 1 THEN abs(-9223372036854775807 - 1) ELSE enabled END "
         "AS enabled, created_by, created_at FROM automod_rows");
    // The INSTEAD OF trigger routes inserts on the view to the renamed table, so the store itself
    // succeeds.
    exec("CREATE TRIGGER through INSTEAD OF INSERT ON automod_rules BEGIN "
         "INSERT INTO automod_rows (name, type, pattern, threshold, enabled, created_by, created_at) "
         "VALUES (NEW.name, NEW.type, NEW.pattern, NEW.threshold, NEW.enabled, NEW.created_by, NEW.created_at); END");
    // The second rule is written and audited, but the reload fails. The caller is told "Database
    // error", and the answer still carries only the one rule held before.
    const AutoModRulesResponse r = upsert(manager, {0, "second", 0, "eggs", 0, true});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Database error");
    ASSERT_EQ(r.rules.size(), 1u);
    EXPECT_EQ(audits("automod_rule_create"), 2);
}

TEST_F(AutoModHandlers, HitsAreRecordedAndTheMessageLeftAlone) {
    // Raises the message rate limit so that this test's many posts in quick succession are not
    // throttled.
    server.rate_limiter->set_config(Rate::Message, {1000, 1000});
    ASSERT_TRUE(upsert(manager, {0, "words", 0, "spam*", 0, true}).ok);
    ASSERT_TRUE(upsert(manager, {0, "links", 2, "ok.test", 0, true}).ok);
    // 300 trailing characters push the content past the 200 kept in audit details.
    const std::string content = "spammy offer at https://bad.test/" + std::string(300, 'x');

    testing::internal::CaptureStdout();
    post(ann, content);
    const std::string console = testing::internal::GetCapturedStdout();
    // The newest message id is ann's post, which hits are audited against.
    const int64_t message = scalar(*server.db, "SELECT max(id) FROM messages");
    EXPECT_EQ(text(*server.db, "SELECT content FROM messages WHERE id = " + std::to_string(message)), content);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = 'automod_hit' AND target_id = " +
                                     std::to_string(message)),
              2);
    // Details name the rule, its pattern, the channel, and then the content cut to its first 200
    // characters, with "..." added because the content is longer.
    EXPECT_EQ(text(*server.db, "SELECT details FROM audit_log WHERE action = 'automod_hit' ORDER BY id LIMIT 1"),
              "rule \"words\" matched \"spam*\" in channel 1: " + content.substr(0, 200) + "...");
    // Only the first 44 characters are compared, the part before the content. The link rule
    // reports the domain it found, bad.test.
    EXPECT_EQ(text(*server.db, "SELECT details FROM audit_log WHERE action = 'automod_hit' ORDER BY id DESC LIMIT 1")
                  .substr(0, 44),
              "rule \"links\" matched \"bad.test\" in channel 1");
    const std::string line = "[AutoMod] ann (msg " + std::to_string(message) + "): ";
    EXPECT_NE(console.find(line + "words\n" + line + "links\n"), std::string::npos) << console;

    // Moderators and administrators are not examined.
    post(mod, content);
    post(admin, content);
    EXPECT_EQ(audits("automod_hit"), 2);

    // An edit and a thread message are checked as posts are.
    call(&OrvaneServer::handle_message_edit, *ann.session,
         MessageEditRequest{orvane::test::GENERAL, static_cast<uint64_t>(message), "now just spam", {}});
    EXPECT_EQ(audits("automod_hit"), 3);
    // Creates the thread through the thread manager directly. A zero id would mean creation
    // failed.
    const uint64_t thread =
        server.threads->create_thread(orvane::test::GENERAL, message, "t", ann.session->user_id, false, now_ms());
    ASSERT_NE(thread, 0u);
    call(&OrvaneServer::handle_thread_message_send, *ann.session, ThreadMessageSend{thread, "see www.bad.test", 0});
    EXPECT_EQ(audits("automod_hit"), 4);
    EXPECT_EQ(text(*server.db, "SELECT details FROM audit_log WHERE action = 'automod_hit' ORDER BY id DESC LIMIT 1"),
              "rule \"links\" matched \"www.bad.test\" in channel 1: see www.bad.test");
}

}  // namespace
}  // namespace orvane::server::test
