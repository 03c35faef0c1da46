// Direct conversations and delivery over real loopback sessions: alice is
// friends with bob (online) and carol (offline); dave is nobody's friend.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/dm_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/core/rate_classes.h"
#include "server/core/rate_limiter.h"
#include "server/integrations/push_provider.h"
#include "server/social/dm_login_sync.h"
#include "server/social/dm_relay.h"
#include "server/social/friend_manager.h"
#include "tests/server/social/social_live.h"
#include "tests/support/statement_trace.h"

namespace orvane::server::test {
namespace {

// Loopback fixture for the direct-message handlers. It has four accounts, grants CREATE_DM to
// every member, and makes alice friends with bob and carol through the friend manager. Handlers
// are invoked straight from a peer's session with `call`.
class DmHandlersTest : public SocialLiveTest {
public:
    void SetUp() override {
        // Set before the base SetUp so the limit is in force when it runs. A burst of 5 with a
        // near-zero refill gives each test exactly five creations, and CreationRefusalsInOrder
        // relies on this.
        server.config.rl_dm_create = {0.001, 5};  // no refill while a test runs
        SocialLiveTest::SetUp();
        a = account("alice");
        b = account("bob");
        c = account("carol");
        d = account("dave");
        everyone_may_create_dm(true);
        for (const char* name : {"bob", "carol"}) {
            ASSERT_TRUE(server.friends->send_request(a, name, "").success);
            // The accept is made as the friend, with alice as the requester, so the friendship is
            // settled before any test begins.
            ASSERT_TRUE(server.friends->accept_request(account(name), a).success);
        }
    }

    // Creates from alice's first session with no key material and decodes her replies. It expects
    // exactly one reply; when there is none it returns a default record whose success is false, so
    // callers fail their checks instead of indexing an empty vector.
    DmConversationCreated create(std::vector<uint32_t> members) {
        call(&OrvaneServer::handle_dm_conversation_create, *alice.session, DmConversationCreate{members, {}});
        auto got = orvane::test::decode_all<DmConversationCreated>(frames(alice), MessageType::DmConversationCreated);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? DmConversationCreated{} : got[0];
    }
    // The blob is `bytes` copies of 0xA5, and reply_to_id is fixed at 7, which
    // DeliveryPendingCopiesPushesAndReplay reads back from bob's copy.
    void send(uint64_t conversation, size_t bytes, std::vector<uint64_t> attachments = {}) {
        call(&OrvaneServer::handle_dm_send, *alice.session,
             DmSend{conversation, std::vector<uint8_t>(bytes, 0xA5), 0, 7, std::move(attachments)});
    }
    // Tests also call frames(p) on its own to throw away what a peer has received so far. That way
    // each helper here sees only the frames sent since the last read.
    std::vector<DmDeliver> delivered(Peer& p) {
        return orvane::test::decode_all<DmDeliver>(frames(p), MessageType::DmDeliver);
    }
    std::vector<std::string> got_notices(Peer& p) {
        std::vector<std::string> out;
        for (const ServerNotice& n : got<ServerNotice>(p, MessageType::ServerNotice)) out.push_back(n.text);
        return out;
    }
    // Gives or takes CREATE_DM from every member through the implicit role.
    void everyone_may_create_dm(bool may) {
        // Only the role with id 1 is changed. Its name and color are passed back unchanged, so
        // only the CREATE_DM bit of its mask moves.
        for (const RoleDescriptor& r : server.roles->get_all_roles()) {
            if (r.id != 1) continue;
            const uint64_t mask = may ? (r.permissions | CREATE_DM) : (r.permissions & ~CREATE_DM);
            ASSERT_TRUE(server.roles->update_role(r.id, r.name, mask, r.color));
        }
    }
    // Inserts a 4-byte media row owned by `owner` with is_encrypted set. It returns max(id), which
    // is the row just inserted because nothing else writes media rows at the same time.
    uint64_t upload(uint32_t owner) {
        exec("INSERT INTO media (filename, stored_path, mime_type, size_bytes, uploader_id, uploaded_at, is_encrypted) "
             "VALUES ('f.bin', 'f.bin', 'application/octet-stream', 4, " + std::to_string(owner) + ", 1, 1)");
        return static_cast<uint64_t>(rows("SELECT max(id) FROM media"));
    }
    // Another session of alice's, logged in.
    Peer alice_again() {
        // A separate connection logged in as alice. It lets tests check that a reply goes only to
        // the session that asked, while echoes reach her other devices.
        Peer p = connect();
        log_in(p.session->id, a, "alice");
        return p;
    }
    // An image of alice's whose stored thumbnail takes `thumbnail_bytes`.
    uint64_t image(std::size_t thumbnail_bytes) {
        // The thumbnail is a zeroblob of the requested size, so large thumbnails cost no memory in
        // the test. For example, 9 << 20 is 9,437,184 bytes.
        exec("INSERT INTO media (filename, stored_path, mime_type, size_bytes, uploader_id, uploaded_at, thumbnail) "
             "VALUES ('p.png', 'p.png', 'image/png', 4, " + std::to_string(a) + ", 1, zeroblob(" +
             std::to_string(thumbnail_bytes) + "))");
        return static_cast<uint64_t>(rows("SELECT max(id) FROM media"));
    }

    uint32_t a = 0, b = 0, c = 0, d = 0;
};

// One row of the creation-refusal table: a label, a setup applied to the fixture before the
// attempt, the member ids to request, and the exact refusal message expected.
struct CreateRefusal {
    const char* name;
    std::function<void(DmHandlersTest&)> setup;
    std::vector<uint32_t> members;  // filled by the row's setup when empty and `self` is set
    std::string message;
};

// Each row also breaks the rules that come after its own, so a check out of
// order shows as the wrong message. Rows run in order: the later ones find the
// limiter's five tokens spent by the earlier ones.
TEST_F(DmHandlersTest, CreationRefusalsInOrder) {
    using T = DmHandlersTest;
    // A session created just now counts as a new account under lockdown, which is what triggers
    // the held message.
    auto lockdown = [](T& t) {
        t.server.config.lockdown = true;
        t.alice.session->created_at = now_ms();
    };
    const std::string held = "The server is in lockdown, and new accounts cannot post yet. You can post in 24 hours.";
    auto none = [](T&) {};
    // The row has bob as the blocker and alice as the blocked user. INSERT OR IGNORE keeps the
    // setup from failing if the row is already there.
    auto bob_blocks = [](T& t) { t.exec("INSERT OR IGNORE INTO user_blocks VALUES (" + std::to_string(t.b) + ", " + std::to_string(t.a) + ", 1)"); };
    auto unblock = [](T& t) { t.exec("DELETE FROM user_blocks"); };
    std::vector<uint32_t> many(51, 0);
    // The 50 zero ids pass the count check and fail only on friendship, which places the count
    // check before the friendship check.
    std::vector<uint32_t> fifty(50, 0);  // passes the count, fails on friendship
    // Lockdown stays on through the first two rows and is cleared in the third. The block row is
    // {d, b}: dave is no friend and comes first, yet the block message wins, so blocks are checked
    // across all members before friendship. The final row asks for bob alone, a request that would
    // otherwise pass, so only the spent limiter can refuse it.
    const std::vector<CreateRefusal> table = {
        {"no permission",
         [&](T& t) {
             t.everyone_may_create_dm(false);
             lockdown(t);
         },
         {}, "You need the Create DM permission"},
        {"gating", [&](T& t) {
             t.everyone_may_create_dm(true);
             lockdown(t);
         }, {}, held},
        {"no member", [](T& t) { t.server.config.lockdown = false; }, {}, "At least one participant required"},
        {"51 members", none, many, "Too many participants (max 50)"},
        {"50 members", none, fifty, "All participants must be friends"},
        {"blocked before friendship", bob_blocks, {d, b}, "Cannot start a DM with a user who has blocked you"},
        {"not a friend", unblock, {b, d}, "All participants must be friends"},
        {"limiter spent", none, {b}, "Too many conversation creations. Please wait."},
    };
    // Rows share state, and each row's setup builds on the previous one, so the table must run in
    // this order.
    for (const CreateRefusal& row : table) {
        SCOPED_TRACE(row.name);
        row.setup(*this);
        DmConversationCreated got = create(row.members);
        EXPECT_FALSE(got.success);
        EXPECT_EQ(got.conversation_id, 0u);
        EXPECT_TRUE(got.participant_ids.empty());
        EXPECT_EQ(got.message, row.message);
        // A refused creation must not notify the would-be participant.
        EXPECT_TRUE(frames(bob).empty());
    }
    // No refused attempt may leave a conversation row behind.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dm_conversations"), 0);
}

TEST_F(DmHandlersTest, CreationTellsEveryMemberAndReturnsAnExistingPair) {
    // Alice's second session must hear nothing when the first session creates, which shows the
    // creation reply goes only to the requester.
    Peer second = alice_again();
    DmConversationCreated first = create({b});
    ASSERT_TRUE(first.success) << first.message;
    // The creator's reply lists only the others. Bob's notice lists the full membership as {b, a}.
    EXPECT_EQ(first.participant_ids, std::vector<uint32_t>{b});
    auto told = orvane::test::decode_all<DmConversationCreated>(frames(bob), MessageType::DmConversationCreated);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].participant_ids, (std::vector<uint32_t>{b, a}));
    EXPECT_TRUE(frames(second).empty());

    // A second request for the same pair returns the first conversation's id instead of making a
    // new one.
    DmConversationCreated again = create({b});
    EXPECT_EQ(again.conversation_id, first.conversation_id);
    EXPECT_EQ(orvane::test::decode_all<DmConversationCreated>(frames(bob), MessageType::DmConversationCreated).size(), 1u);
}

TEST_F(DmHandlersTest, DeliveryPendingCopiesPushesAndReplay) {
    Peer second = alice_again();
    const uint64_t group = create({b, c}).conversation_id;
    ASSERT_NE(group, 0u);
    // Discards the creation notices so the delivery checks below see only message traffic.
    frames(bob);
    frames(second);

    testing::internal::CaptureStderr();
    // 27 bytes is one under the relay's minimum. It is refused, logged with its size, and
    // delivered to nobody.
    send(group, 27);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DM] Rejected unencrypted DM from user " + std::to_string(a) + " (content too small: 27 bytes)\n"),
              std::string::npos);
    EXPECT_TRUE(frames(bob).empty());

    send(group, 28);
    auto to_bob = delivered(bob);
    ASSERT_EQ(to_bob.size(), 1u);
    // Each recipient's copy carries a nonzero id, and carol's is her pending_dms row id below. The
    // echo to alice's other session carries 0, and the sending session gets nothing.
    EXPECT_NE(to_bob[0].message_id, 0u);
    EXPECT_EQ(to_bob[0].sender_id, a);
    EXPECT_EQ(to_bob[0].sender_name, "alice");
    EXPECT_EQ(to_bob[0].encrypted_blob, std::vector<uint8_t>(28, 0xA5));
    EXPECT_EQ(to_bob[0].reply_to_id, 7u);
    EXPECT_GT(to_bob[0].timestamp, 0);
    auto echo = delivered(second);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].message_id, 0u);
    EXPECT_TRUE(delivered(alice).empty());

    // Only the offline recipient is pushed.
    ASSERT_EQ(pushes.size(), 1u);
    // Bob is online and gets the copy live. Only carol, who is offline, gets a push, with the
    // conversation and sender ids in its data map.
    EXPECT_EQ(pushes[0].user_id, c);
    EXPECT_EQ(pushes[0].title, "alice");
    EXPECT_EQ(pushes[0].body, "Sent you a message");
    EXPECT_EQ(pushes[0].category, "dm");
    EXPECT_EQ(pushes[0].channel_id, group);
    EXPECT_EQ(pushes[0].data, (std::map<std::string, std::string>{{"conversation_id", std::to_string(group)},
                                                                   {"sender_id", std::to_string(a)}}));
    // Reads carol's only pending row. It is the id she must acknowledge and the key under which
    // relayed_dms records her copy.
    const uint64_t carols = static_cast<uint64_t>(
        rows("SELECT id FROM pending_dms WHERE recipient_id = " + std::to_string(c)));
    const auto* entry = server.relayed_dms.lookup(carols);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->recipient_id, c);
    EXPECT_EQ(entry->channel_id, group);

    // Bob cannot acknowledge carol's copy; carol's replay offers it until she does.
    call(&OrvaneServer::handle_dm_ack, *bob.session, DmAck{carols});
    Peer carol = member("carol");
    // Two syncs in a row both offer the same copy, which shows that a sync does not count as an
    // acknowledgement.
    for (int login = 0; login < 2; ++login) {
        social::send_dm_history_sync(server, *carol.session);
        auto sync = orvane::test::decode_all<DmHistorySync>(frames(carol), MessageType::DmHistorySync);
        ASSERT_EQ(sync.size(), 1u);
        ASSERT_EQ(sync[0].messages.size(), 1u);
        EXPECT_EQ(sync[0].messages[0].message_id, carols);
    }
    call(&OrvaneServer::handle_dm_ack, *carol.session, DmAck{carols});
    social::send_dm_history_sync(server, *carol.session);
    // Once carol acknowledges, the sync sends no frame at all.
    EXPECT_TRUE(frames(carol).empty());
}

// Carol blocks alice after the group exists. The whole send is then refused: bob gets nothing
// live, nothing is stored, and nobody is pushed.
TEST_F(DmHandlersTest, OneRecipientsBlockStopsTheMessageForAll) {
    const uint64_t group = create({b, c}).conversation_id;
    frames(bob);
    exec("INSERT INTO user_blocks VALUES (" + std::to_string(c) + ", " + std::to_string(a) + ", 1)");
    send(group, 40);
    EXPECT_TRUE(delivered(bob).empty());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM pending_dms"), 0);
    EXPECT_TRUE(pushes.empty());
}

TEST_F(DmHandlersTest, AttachmentsAreTheSendersOwnAndAtMostTen) {
    const uint64_t pair = create({b}).conversation_id;
    frames(bob);
    std::vector<uint64_t> ten;
    // Ten of alice's own uploads are the most allowed, and they go through. Each attachment
    // carries the row's is_encrypted flag.
    for (int i = 0; i < 10; ++i) ten.push_back(upload(a));
    send(pair, 40, ten);
    auto got = delivered(bob);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].attachments.size(), 10u);
    EXPECT_TRUE(got[0].attachments[0].is_encrypted);

    std::vector<uint64_t> eleven = ten;
    eleven.push_back(upload(a));
    // Eleven attachments, or one owned by bob, refuse the whole message. Neither send reaches bob.
    send(pair, 40, eleven);
    send(pair, 40, {upload(b)});  // not alice's upload
    EXPECT_TRUE(delivered(bob).empty());
}

// A delivery carries its files' thumbnails, which an older server may have
// stored as large as a frame: one that could not go out in a frame is
// refused, silently, before any copy is stored or any thumbnail read; one
// that fits carries them.
TEST_F(DmHandlersTest, DeliveryPastOneFrameIsRefusedBeforeItIsStored) {
    const uint64_t pair = create({b}).conversation_id;
    frames(bob);
    // Two thumbnails of 9 MiB each total 18 MiB and exceed one frame. In the next send, two of 7
    // MiB (14 MiB in total) fit, so the frame bound lies between the two.
    const std::vector<uint64_t> heavy = {image(9 << 20), image(9 << 20)};
    // pages_read counts the database pages read during the send. Staying under 200 shows the
    // thumbnails were never loaded before the refusal.
    const int pages = orvane::test::pages_read(*server.db, [&] { send(pair, 40, heavy); });
    EXPECT_LT(pages, 200);  // each thumbnail spans over 2,000
    EXPECT_TRUE(delivered(bob).empty());
    // The refusal is silent: alice gets no notice, and no copy is stored.
    EXPECT_TRUE(got_notices(alice).empty());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM pending_dms"), 0);

    send(pair, 40, {image(7 << 20), image(7 << 20)});
    const auto got = delivered(bob);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].attachments.size(), 2u);
    // The second attachment carries its full 7 MiB thumbnail, so thumbnails are not trimmed to
    // fit.
    EXPECT_EQ(got[0].attachments[1].thumbnail.size(), std::size_t{7} << 20);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM pending_dms"), 1);
}

// A message may name one file twice: both copies carry the whole thumbnail,
// to the recipient and to the sender's other session.
TEST_F(DmHandlersTest, EveryCopyOfAFileCarriesItsThumbnail) {
    Peer second = alice_again();
    const uint64_t pair = create({b}).conversation_id;
    frames(bob);
    frames(second);
    const uint64_t file = image(102400);
    // The same file id is listed twice. Both entries must carry all 102,400 bytes, to bob and to
    // alice's other session alike.
    send(pair, 40, {file, file});
    for (Peer* p : {&bob, &second}) {
        const auto got = delivered(*p);
        ASSERT_EQ(got.size(), 1u);
        std::vector<std::size_t> thumbnails;
        for (const AttachmentInfo& f : got[0].attachments) thumbnails.push_back(f.thumbnail.size());
        EXPECT_EQ(thumbnails, (std::vector<std::size_t>{102400, 102400}));
    }
}

TEST_F(DmHandlersTest, PinAnswersTheRequestingSessionOnly) {
    Peer second = alice_again();
    const uint64_t pair = create({b}).conversation_id;
    frames(bob);
    frames(second);
    // Pinning answers only the requesting session, with a fresh conversation list. Her other
    // session and bob hear nothing.
    call(&OrvaneServer::handle_dm_conversation_pin, *alice.session, DmConversationPin{pair, true});
    auto lists = orvane::test::decode_all<DmConversationListResponse>(frames(alice), MessageType::DmConversationListResponse);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].conversations.size(), 1u);
    EXPECT_TRUE(lists[0].conversations[0].is_pinned);
    EXPECT_TRUE(frames(second).empty());
    EXPECT_TRUE(frames(bob).empty());

    Peer stranger = member("dave");
    // Dave is not a member. His unpin gets no answer and changes nothing, so is_pinned stays 1 in
    // the only conversation row.
    call(&OrvaneServer::handle_dm_conversation_pin, *stranger.session, DmConversationPin{pair, false});
    EXPECT_TRUE(frames(stranger).empty());
    EXPECT_EQ(rows("SELECT is_pinned FROM dm_conversations"), 1);
}

// Each row sends one message from alice to bob after its setup; the bounds of
// a send, at their edges.
TEST_F(DmHandlersTest, SendBoundsAtTheirEdges) {
    // A burst of 100 keeps the dm bucket out of the way for every row in the table.
    server.rate_limiter->set_config(Rate::Dm, {0.001, 100});  // the bucket has its own test
    const uint64_t pair = create({b}).conversation_id;
    const uint64_t group = create({b, c}).conversation_id;
    ASSERT_NE(pair, 0u);
    ASSERT_NE(group, 0u);
    frames(bob);
    // The exact notice alice gets when a recipient's waiting copies have reached the cap.
    const std::string full = "A recipient has too many unread direct messages. Try again once they have read them.";
    // `who` holds `n` copies, and nobody else any.
    auto holds = [this, pair](int64_t n, uint32_t who) {
        return [this, pair, n, who](DmHandlersTest&) {
            exec("DELETE FROM pending_dms");
            exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
                 ") INSERT INTO pending_dms (conversation_id, sender_id, recipient_id, encrypted_blob, timestamp) "
                 "SELECT " + std::to_string(pair) + ", " + std::to_string(a) + ", " + std::to_string(who) +
                 ", zeroblob(28), i FROM k");
        };
    };
    struct Row {
        const char* name;
        std::function<void(DmHandlersTest&)> setup;
        std::size_t bytes;
        bool to_group;
        bool delivered;
        std::string notice;  // empty: none
        std::string log;     // empty: none
    };
    auto none = [](DmHandlersTest&) {};
    // The "one byte more" log reports the bound as 65,564, which is 65,536 + 28, so this is the
    // largest content that can be sent.
    const std::size_t largest = DmRelay::MAX_CIPHERTEXT_BYTES;
    // Rows depend on each other. After "9,999 waiting" succeeds, bob holds 10,000 copies, so the
    // "10,000 waiting" row needs no setup and is refused. The next row resets him to 9,999 so the
    // largest send fits. The group row shows that carol alone being full blocks bob's copy too.
    const std::vector<Row> table = {
        {"64 KiB sealed", none, 65536 + 28, false, true, "", ""},
        {"one byte more", none, 65536 + 29, false, false, "",
         "[DM] Rejected oversized DM from user " + std::to_string(a) + " (65565 bytes, at most 65564)\n"},
        {"9,999 waiting", holds(9999, b), 28, false, true, "", ""},
        {"10,000 waiting", none, 28, false, false, full, ""},
        {"one acknowledged", holds(9999, b), largest, false, true, "", ""},
        {"a group whose other member is full", holds(10000, c), 28, true, false, full, ""},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        row.setup(*this);
        // Counted per row because some setups leave thousands of rows in place; each accepted send
        // must add exactly one.
        const int64_t stored_before = rows("SELECT COUNT(*) FROM pending_dms");
        testing::internal::CaptureStderr();
        send(row.to_group ? group : pair, row.bytes);
        const std::string err = testing::internal::GetCapturedStderr();
        const auto got = delivered(bob);
        EXPECT_EQ(got.size(), row.delivered ? 1u : 0u);
        if (row.delivered && !got.empty()) {
            EXPECT_EQ(got[0].encrypted_blob.size(), row.bytes);
        }
        EXPECT_EQ(rows("SELECT COUNT(*) FROM pending_dms"), stored_before + (row.delivered ? 1 : 0));
        EXPECT_TRUE(pushes.empty());  // carol, offline, is pushed nothing refused
        const auto notices = got_notices(alice);
        // Each refusal gives at most one notice. The oversize refusal is only logged and sends no
        // notice.
        EXPECT_EQ(notices, row.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.notice});
        if (!row.log.empty()) {
            EXPECT_NE(err.find(row.log), std::string::npos) << err;
        }
    }
}

// The dm bucket: its burst passes, the next send is refused with a notice and
// stores nothing.
TEST_F(DmHandlersTest, DmBucketRefusesPastItsBurst) {
    // Uses the class's own default burst, with refill set near zero, so exactly `burst` sends pass
    // within the test.
    const RateLimitConfig table = rate_class(Rate::Dm).default_limit;
    server.rate_limiter->set_config(Rate::Dm, {0.001, table.burst});  // no refill while the test runs
    const uint64_t pair = create({b}).conversation_id;
    frames(bob);
    const auto burst = static_cast<std::size_t>(table.burst);
    for (std::size_t i = 0; i < burst; ++i) send(pair, 40);
    EXPECT_EQ(delivered(bob).size(), burst);
    EXPECT_TRUE(got_notices(alice).empty());
    send(pair, 40);
    EXPECT_TRUE(delivered(bob).empty());
    EXPECT_EQ(got_notices(alice), std::vector<std::string>{"You are sending direct messages too fast. Please wait."});
    // Only the accepted sends are stored, one copy each for bob, since this is the pair.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM pending_dms"), static_cast<int64_t>(burst));
}

}  // namespace
}  // namespace orvane::server::test
