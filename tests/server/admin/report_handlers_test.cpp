// Message reports through their handlers, with the relay logs filled by real
// posts and direct messages: the roads a report takes to its evidence, what a
// stored report keeps, and who hears of the open count.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/automod_records.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/dm_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/message_store.h"
#include "server/core/rate_limiter.h"
#include "server/social/dm_relay.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using orvane::test::decode_all;
using orvane::test::next_record;
using orvane::test::scalar;
using orvane::test::text;

// Drives the report handlers on a live server whose messages come from real posts, encrypted posts
// and a direct message, so each report must be matched against relayed evidence. SetUp makes four
// members, a moderator holding MODERATE_MESSAGES, an open room and two encrypted channels that
// only alice and bob belong to and have joined. The helpers post, seal and direct return the ids a
// report must name, and report and list send one request as a peer and decode that peer's matching
// reply. The tests check the reply text, the row count and columns of message_reports, the burst
// limit, the audit rows and the ReportCountNotify frames that moderators and administrators
// receive.
class ReportHandlers : public orvane::test::LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        alice = member("alice");
        bob = member("bob");
        carol = member("carol");
        dave = member("dave");
        mod = moderator("mod", MODERATE_MESSAGES);
        room = channel("room");
        secret = channel("secret", ChannelType::Text, true, true);
        other = channel("other", ChannelType::Text, true, true);
        for (uint32_t ch : {secret, other})
            for (Peer* p : {&alice, &bob}) {
                server.channels->add_channel_member(ch, p->session->user_id);
                server.channels->session_join(*p->session, ch);  // to read the relay id off the broadcast
            }
        drain_all();
    }

    uint32_t id(const Peer& p) const { return p.session->user_id; }

    // Alice posts plain text to room. The new row's id is read as max(id) from messages, which
    // relies on ids growing with each insert and on nothing else posting in between.
    uint64_t post(const std::string& content) {
        TextMessageSend m;
        m.channel_id = room;
        m.content = content;
        call(&OrvaneServer::handle_text_message, *alice.session, m);
        return static_cast<uint64_t>(scalar(*server.db, "SELECT max(id) FROM messages"));
    }
    // Alice's ciphertext in an encrypted channel; its relay id.
    uint64_t seal(uint32_t ch, const std::vector<uint8_t>& bytes) {
        TextMessageSend m;
        m.channel_id = ch;
        m.encrypted_content = bytes;
        call(&OrvaneServer::handle_text_message, *alice.session, m);
        // The id comes from the broadcast alice receives as a joined member rather than from the
        // messages table, because that relay id is what a sealed report must name.
        return next_record<TextMessageBroadcast>(*alice.client, MessageType::TextMessageBroadcast).message_id;
    }
    // Alice writes to bob and carol; bob's copy's pending id.
    uint64_t direct(uint64_t& conversation) {
        // The conversation holds alice, bob and carol, and the body is 40 bytes of 0x11. The
        // returned id belongs to the pending copy queued for bob, so only bob holds it as
        // recipient.
        const auto made = server.dm_relay->create_conversation(id(alice), {id(bob), id(carol)}, {});
        conversation = made.conversation_id;
        call(&OrvaneServer::handle_dm_send, *alice.session,
             DmSend{conversation, std::vector<uint8_t>(40, 0x11), 0, 0, {}});
        return server.dm_relay->last_pending_id(id(bob));
    }

    // The reply is decoded from the reporting peer's own client, so each call reads exactly one
    // ReportMessageResponse addressed to that peer.
    ReportMessageResponse report(Peer& who, const ReportMessageRequest& r) {
        call(&OrvaneServer::handle_report_message, *who.session, r);
        return next_record<ReportMessageResponse>(*who.client, MessageType::ReportMessageResponse);
    }
    ReportMessageRequest plain(uint64_t message, const std::string& reason = "spam") {
        // The request is a report on the open room with no conversation (0), no ciphertext and an
        // empty plaintext; only the reason varies.
        return ReportMessageRequest{room, message, reason, 0, {}, ""};
    }
    ReportListResponse list(Peer& who, bool all) {
        call(&OrvaneServer::handle_report_list, *who.session, ReportListRequest{all});
        return next_record<ReportListResponse>(*who.client, MessageType::ReportListResponse);
    }
    // Tests compare this count before and after a call to see whether exactly one row was stored.
    int64_t reports() { return scalar(*server.db, "SELECT COUNT(*) FROM message_reports"); }

    Peer alice, bob, carol, dave, mod;
    uint32_t room = 0, secret = 0, other = 0;
};

TEST_F(ReportHandlers, EachRoadFindsItsEvidenceOrRefuses) {
    const uint64_t kept = post("hello");
    const uint64_t gone = post("to delete");
    // The id still exists in messages after the delete, but it must now read as not found.
    ASSERT_TRUE(server.messages->delete_message(gone, now_ms()));
    const uint64_t hooked = post("from outside");
    // The webhook name replaces the poster as author, so the stored report for this message
    // carries "Deploy Bot", not alice.
    ASSERT_TRUE(server.messages->set_webhook_name(hooked, "Deploy Bot"));
    const std::vector<uint8_t> cipher(64, 0x42);
    const uint64_t sealed = seal(secret, cipher);
    // The same bytes sealed into other give a relay id that is valid but belongs to a different
    // channel than the request names.
    const uint64_t elsewhere = seal(other, cipher);
    std::vector<uint8_t> changed = cipher;
    // Flipping one bit at byte 10 keeps the length at 64 while making the bytes differ from the
    // relayed ciphertext.
    changed[10] ^= 1;
    uint64_t conversation = 0;
    const uint64_t bobs_copy = direct(conversation);
    // Zero would mean no pending copy was queued for bob, leaving the direct rows nothing to name.
    ASSERT_NE(bobs_copy, 0u);
    drain_all();

    using T = ReportHandlers;
    // Each row gives a reporter, a request built when the row runs, the expected error text and
    // the author name the stored report should carry.
    struct Row {
        const char* name;
        std::function<Peer&(T&)> who;
        std::function<ReportMessageRequest()> request;
        std::string error;  // empty: stored
        std::string author;
    };
    // Worked cases: bob's copy is refused for carol and alice as too old, since its pending id is
    // bob's. Bob himself is accepted even with channel 99, which is stored as 0. For sealed
    // reports, a relay id the channel doesn't know reads as too old. Evidence of 16385 bytes,
    // empty evidence, altered bytes or another channel's id all read as not found.
    const Row rows[] = {
        {"own message", [](T& t) -> Peer& { return t.alice; }, [&] { return plain(kept); },
         "You can't report your own message", ""},
        {"deleted message", [](T& t) -> Peer& { return t.bob; }, [&] { return plain(gone); }, "Message not found", ""},
        {"no such message", [](T& t) -> Peer& { return t.bob; }, [&] { return plain(kept + 100); },
         "Message not found", ""},
        {"webhook post", [](T& t) -> Peer& { return t.bob; }, [&] { return plain(hooked); }, "", "Deploy Bot"},
        {"direct: a non-participant", [](T& t) -> Peer& { return t.dave; },
         [&] { return ReportMessageRequest{0, bobs_copy, "r", conversation, {}, ""}; }, "Message not found", ""},
        {"direct: another participant", [](T& t) -> Peer& { return t.carol; },
         [&] { return ReportMessageRequest{0, bobs_copy, "r", conversation, {}, ""}; },
         "This message is too old to report", ""},
        {"direct: the sender", [](T& t) -> Peer& { return t.alice; },
         [&] { return ReportMessageRequest{0, bobs_copy, "r", conversation, {}, ""}; },
         "This message is too old to report", ""},
        {"direct: the recipient of that copy", [](T& t) -> Peer& { return t.bob; },
         [&] { return ReportMessageRequest{99, bobs_copy, "r", conversation, {}, ""}; }, "", "alice"},
        {"sealed: not a member", [](T& t) -> Peer& { return t.carol; },
         [&] { return ReportMessageRequest{secret, sealed, "r", 0, cipher, "x"}; }, "Message not found", ""},
        {"sealed: unknown relay id", [](T& t) -> Peer& { return t.bob; },
         [&] { return ReportMessageRequest{secret, sealed + 100, "r", 0, cipher, "x"}; },
         "This message is too old to report", ""},
        {"sealed: 16385 bytes", [](T& t) -> Peer& { return t.bob; },
         [&] { return ReportMessageRequest{secret, sealed, "r", 0, std::vector<uint8_t>(16385, 0x42), "x"}; },
         "Message not found", ""},
        {"sealed: empty", [](T& t) -> Peer& { return t.bob; },
         [&] { return ReportMessageRequest{secret, sealed, "r", 0, {}, "x"}; }, "Message not found", ""},
        {"sealed: one byte changed", [](T& t) -> Peer& { return t.bob; },
         [&] { return ReportMessageRequest{secret, sealed, "r", 0, changed, "x"}; }, "Message not found", ""},
        {"sealed: another channel's relay id", [](T& t) -> Peer& { return t.bob; },
         [&] { return ReportMessageRequest{secret, elsewhere, "r", 0, cipher, "x"}; }, "Message not found", ""},
        {"sealed: matching", [](T& t) -> Peer& { return t.bob; },
         [&] { return ReportMessageRequest{secret, sealed, "r", 0, cipher, "what I read"}; }, "", "alice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleanup with a zero age clears the limiter's records before each row, so fifteen reports
        // in a row never meet the five-report burst limit tested below.
        server.rate_limiter->cleanup(std::chrono::seconds(0));
        const int64_t before = reports();
        const ReportMessageResponse got = report(row.who(*this), row.request());
        EXPECT_EQ(got.message, row.error);
        // Success must be true exactly when no error text is expected.
        EXPECT_EQ(got.success, row.error.empty());
        EXPECT_EQ(reports(), before + (row.error.empty() ? 1 : 0));
        if (row.error.empty()) {
            // The newest row by id is the report this row just stored.
            EXPECT_EQ(text(*server.db, "SELECT author_name FROM message_reports ORDER BY id DESC LIMIT 1"), row.author);
        }
    }
    // What each stored road keeps: the direct one no channel and no text, the
    // sealed one its ciphertext and the reporter's plaintext.
    EXPECT_EQ(text(*server.db, "SELECT channel_id || '|' || excerpt || '|' || dm_conversation_id || '|' || "
                               "(encrypted_content IS NULL) FROM message_reports WHERE message_id = " +
                                   std::to_string(bobs_copy)),
              "0||" + std::to_string(conversation) + "|1");
    EXPECT_EQ(text(*server.db, "SELECT excerpt || '|' || length(encrypted_content) FROM message_reports "
                               "WHERE message_id = " + std::to_string(static_cast<int64_t>(sealed))),
              "what I read|64");
    // The webhook post, an ordinary message, keeps its text as excerpt and stores no ciphertext.
    EXPECT_EQ(text(*server.db, "SELECT excerpt || '|' || (encrypted_content IS NULL) FROM message_reports "
                               "WHERE message_id = " + std::to_string(hooked)),
              "from outside|1");
}

// Reason and excerpt are both held to 500 bytes, but they are cut differently.
TEST_F(ReportHandlers, StoredTextsAndDuplicates) {
    const uint64_t whole = post(std::string(500, 'a'));
    // 499 bytes of 'a' plus the two bytes of é make 501 bytes, so a cut at 500 falls between C3
    // and A9.
    const uint64_t longer = post(std::string(499, 'a') + "\xC3\xA9");  // 501 bytes, the last character straddles
    const std::string reason = std::string(499, 'r') + "\xC3\xA9";     // 501 bytes
    ASSERT_TRUE(report(bob, plain(whole, reason)).success);
    ASSERT_TRUE(report(bob, plain(longer)).success);
    const std::string where = " FROM message_reports WHERE message_id = ";
    // The reason is cut at its 500th byte, even inside a character.
    EXPECT_EQ(text(*server.db, "SELECT hex(reason)" + where + std::to_string(whole)),
              [] {
                  std::string hex;
                  // 499 copies of 72 for 'r' are followed by a lone C3, meaning the trailing A9 of
                  // é is dropped.
                  for (int i = 0; i < 499; ++i) hex += "72";
                  return hex + "C3";
              }());
    // Exactly 500 bytes are kept whole, with no marker added.
    EXPECT_EQ(text(*server.db, "SELECT excerpt" + where + std::to_string(whole)), std::string(500, 'a'));
    // Over the limit, the excerpt stops at 499 'a' without the half character and ends with "...",
    // unlike the reason.
    EXPECT_EQ(text(*server.db, "SELECT excerpt" + where + std::to_string(longer)), std::string(499, 'a') + "...");
    // The audit row names the message as target and its author, alice, as target name.
    EXPECT_EQ(text(*server.db, "SELECT action || '|' || target_type || '|' || target_id || '|' || target_name "
                               "FROM audit_log WHERE action = 'message_report' ORDER BY id LIMIT 1"),
              "message_report|message|" + std::to_string(whole) + "|alice");

    // A second open report on the same message by the same reporter is refused.
    EXPECT_EQ(report(bob, plain(whole)).message, "You already reported this message");
    EXPECT_TRUE(report(carol, plain(whole)).success);  // another reporter's is his own
    // The smallest id is bob's first report on whole. Resolving it with status 1 lifts the
    // duplicate block for bob.
    const std::string first = std::to_string(scalar(*server.db, "SELECT min(id) FROM message_reports"));
    call(&OrvaneServer::handle_report_resolve, *mod.session, ReportResolveRequest{std::stoull(first), 1, "ok"});
    // The limiter is reset so the next report can't be refused for speed instead of being
    // accepted.
    server.rate_limiter->cleanup(std::chrono::seconds(0));
    EXPECT_TRUE(report(bob, plain(whole)).success);  // allowed again once resolved
}

TEST_F(ReportHandlers, TheSixthReportInABurstIsLimited) {
    const uint64_t mine = post("mine");
    // Refused reports still count against the burst. After five own-message refusals, the sixth is
    // answered with the rate limit, so the limit is checked before ownership.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(report(alice, plain(mine)).message, "You can't report your own message");
    EXPECT_EQ(report(alice, plain(mine)).message, "You're reporting too quickly. Please wait.");
}

TEST_F(ReportHandlers, ListResolveAndCountsReachOnlyModerators) {
    // Admin holds the built-in Admin role, showing that count notifications reach administrators
    // as well as the moderator.
    Peer admin = member("admin");
    ASSERT_TRUE(server.roles->assign_role(id(admin), ADMIN_ROLE_ID, 0));
    const uint64_t m1 = post("one"), m2 = post("two");
    drain_all();
    ASSERT_TRUE(report(bob, plain(m1)).success);
    ASSERT_TRUE(report(bob, plain(m2)).success);
    // Collects open_count from every ReportCountNotify the peer got before the pong, in arrival
    // order.
    auto counts = [&](Peer& p) {
        std::vector<uint32_t> out;
        for (const auto& n : decode_all<ReportCountNotify>(frames_before_pong(*p.client), MessageType::ReportCountNotify))
            out.push_back(n.open_count);
        return out;
    };
    // Each stored report sends the new open count: 1 after the first, 2 after the second.
    EXPECT_EQ(counts(mod), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(counts(admin), (std::vector<uint32_t>{1, 2}));
    for (Peer* p : {&alice, &bob, &carol}) EXPECT_TRUE(counts(*p).empty());

    const uint64_t r1 = static_cast<uint64_t>(scalar(*server.db, "SELECT min(id) FROM message_reports"));
    // This assumes the two reports received consecutive ids.
    const uint64_t r2 = r1 + 1;
    // Moving r2's created_at 5 later makes the oldest-first and newest-first orders depend on time
    // rather than on equal timestamps.
    exec("UPDATE message_reports SET created_at = created_at + 5 WHERE id = " + std::to_string(r2));
    ReportListResponse open = list(mod, false);
    ASSERT_EQ(open.reports.size(), 2u);
    EXPECT_EQ(open.reports[0].id, r1);  // oldest first
    EXPECT_EQ(open.reports[0].reporter_name, "bob");
    EXPECT_EQ(open.reports[0].author_name, "alice");
    EXPECT_EQ(open.open_count, 2u);

    // A status the record cannot carry is stored, leaves the open list and
    // reads as 0 in the full one.
    exec("UPDATE message_reports SET status = 3 WHERE id = " + std::to_string(r2));
    open = list(mod, false);
    ASSERT_EQ(open.reports.size(), 1u);
    EXPECT_EQ(open.open_count, 1u);
    ReportListResponse all = list(mod, true);
    ASSERT_EQ(all.reports.size(), 2u);
    // The full list runs newest first, the reverse of the open list.
    EXPECT_EQ(all.reports[0].id, r2);  // newest first
    EXPECT_EQ(all.reports[0].status, 0);

    drain_all();
    const std::string note = std::string(499, 'n') + "\xC3\xA9";
    // The note is 501 bytes (499 'n' plus é). Resolving answers the moderator with a fresh open
    // list instead of a separate response.
    call(&OrvaneServer::handle_report_resolve, *mod.session, ReportResolveRequest{r1, 1, note});
    open = next_record<ReportListResponse>(*mod.client, MessageType::ReportListResponse);
    EXPECT_TRUE(open.reports.empty());
    EXPECT_EQ(open.open_count, 0u);
    // The admin hears the new count, 0.
    EXPECT_EQ(counts(admin), std::vector<uint32_t>{0});
    // The note is stored as 500 bytes, cut inside é in the same way as the reason.
    EXPECT_EQ(scalar(*server.db, "SELECT length(CAST(resolution_note AS BLOB)) FROM message_reports WHERE id = " +
                                     std::to_string(r1)),
              500);
    all = list(mod, true);
    // In newest-first order, index 1 is r1.
    EXPECT_EQ(all.reports[1].status, 1);
    EXPECT_EQ(all.reports[1].resolved_by_name, "mod");

    // An unknown id still audits, answers and notifies; status 0 is dropped.
    drain_all();
    // Status 2 is sent for an id that has no row.
    call(&OrvaneServer::handle_report_resolve, *mod.session, ReportResolveRequest{999, 2, "gone"});
    const auto seen_by_mod = frames_before_pong(*mod.client);
    const auto lists = decode_all<ReportListResponse>(seen_by_mod, MessageType::ReportListResponse);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].open_count, 0u);
    EXPECT_EQ(decode_all<ReportCountNotify>(seen_by_mod, MessageType::ReportCountNotify).size(), 1u);
    EXPECT_EQ(counts(admin), std::vector<uint32_t>{0});
    // Status 0 produces no notify and, as the audit check below shows, no audit row.
    call(&OrvaneServer::handle_report_resolve, *mod.session, ReportResolveRequest{r2, 0, "no"});
    EXPECT_TRUE(counts(mod).empty());
    // Only two report audit rows exist: status 1 audits as report_resolve and status 2 as
    // report_dismiss.
    EXPECT_EQ(text(*server.db, "SELECT group_concat(action || ':' || target_id, ',') FROM (SELECT * FROM audit_log "
                               "WHERE target_type = 'report' ORDER BY id)"),
              "report_resolve:" + std::to_string(r1) + ",report_dismiss:999");

    // Without the right, neither a list nor a resolve is answered.
    call(&OrvaneServer::handle_report_list, *bob.session, ReportListRequest{true});
    call(&OrvaneServer::handle_report_resolve, *bob.session, ReportResolveRequest{r2, 1, ""});
    const auto seen = frames_before_pong(*bob.client);
    EXPECT_TRUE(decode_all<ReportListResponse>(seen, MessageType::ReportListResponse).empty());
    // r2 still has status 3 from the earlier update, so bob's resolve changed nothing.
    EXPECT_EQ(scalar(*server.db, "SELECT status FROM message_reports WHERE id = " + std::to_string(r2)), 3);
}

TEST_F(ReportHandlers, AListOfLargeCiphertextsStopsAtOnePage) {
    // Inserts 100 open reports with created_at 1 to 100, each carrying a 16384-byte zero blob as
    // ciphertext.
    exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100) "
         "INSERT INTO message_reports (reporter_id, channel_id, message_id, author_id, created_at, encrypted_content) "
         "SELECT 2, 4, x, 1, x, zeroblob(16384) FROM n");
    const ReportListResponse all = list(mod, true);
    EXPECT_GT(all.reports.size(), 50u);
    // 64 blobs of 16 KiB make 1 MiB, so with per-record overhead fewer than 64 fit, yet more than
    // 50 must still come.
    EXPECT_LT(all.reports.size(), 64u);  // 1 MiB of 16 KiB ciphertexts
    EXPECT_EQ(all.reports.front().message_id, 100u);  // still newest first
    EXPECT_TRUE(all.reports.front().encrypted);
    // The open count covers all 100 rows, not just the returned page.
    EXPECT_EQ(all.open_count, 100u);
}

}  // namespace
}  // namespace orvane::server::test
