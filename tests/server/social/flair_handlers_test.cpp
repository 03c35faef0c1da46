// Flairs over real loopback sessions: the checks of a new flair, what is stored,
// and what every session is told.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/protocol/p2p_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "tests/server/social/social_live.h"
#include "tests/support/wire_bytes.h"

namespace orvane::server::test {
namespace {

// Fixture over the shared live sessions. set_flair always acts as alice, and seen_by_alice keeps
// her frames, so a test can read both the response and any broadcast she got from the same call.
class FlairHandlersTest : public SocialLiveTest {
public:
    void SetUp() override {
        SocialLiveTest::SetUp();
        // Reading alice's and bob's queued frames here discards whatever login left, so each test
        // counts only the flair traffic it causes.
        frames(alice);
        frames(bob);
    }

    // Sends the flair as alice, keeps every frame she received in seen_by_alice, and expects
    // exactly one UserFlairSetResponse among them. With none, it returns a default response so the
    // caller's checks fail rather than index an empty vector.
    UserFlairSetResponse set_flair(const UserFlair& flair) {
        call(&OrvaneServer::handle_flair_set, *alice.session, flair);
        seen_by_alice = frames(alice);
        const auto answers = orvane::test::decode_all<UserFlairSetResponse>(seen_by_alice, MessageType::UserFlairSetResponse);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? UserFlairSetResponse{} : answers[0];
    }
    // Sends a flair request for ids as p and returns the UserFlairList frames p received; an empty
    // result means no list was sent at all.
    std::vector<UserFlairList> ask(Peer& p, std::vector<uint32_t> ids) {
        call(&OrvaneServer::handle_flair_request, *p.session, UserFlairRequest{std::move(ids)});
        return got<UserFlairList>(p, MessageType::UserFlairList);
    }
    // SQLite's hex() gives uppercase digits, and an empty string for a NULL column, so an unset
    // flair reads as "" and a set one can be compared with hex_of.
    std::string stored_flair_hex(uint32_t user) {
        return orvane::test::text(*server.db, "SELECT hex(flair) FROM users WHERE id = " + std::to_string(user));
    }

    std::vector<orvane::test::Frame> seen_by_alice;  // by the last set_flair
};

// A flair that passes every check; each test changes only the fields it is about, so any refusal
// comes from that change.
UserFlair sample_flair() {
    UserFlair f;
    f.style_a = 3;
    f.value_a = 0xAABBCCDD;
    f.value_b = 7;
    f.style_b = 4;
    f.params = {1, 2, 3, 77, 5};
    f.emoji_a = "fire";
    f.emoji_b = "custom:party_cat";
    return f;
}

// Two uppercase digits per byte, high nibble first, the same form as SQLite's hex(); for example
// {0x0A, 0xFF} gives "0AFF".
std::string hex_of(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST_F(FlairHandlersTest, RefusalsStoreNothingAndTellNobody) {
    struct Case {
        const char* name;
        std::function<void(UserFlair&)> change;
        std::string message;
    };
    // A custom name of 32 letters plus one is refused here, while EdgeValuesAreAccepted shows that
    // 32 letters pass.
    const std::string letters32(32, 'x');
    const Case cases[] = {
        {"style_a 10", [](UserFlair& f) { f.style_a = 10; }, "Unknown style"},
        {"style_b 10", [](UserFlair& f) { f.style_b = 10; }, "Unknown style"},
        {"bare custom prefix", [](UserFlair& f) { f.emoji_a = "custom:"; }, "Unknown emoji"},
        {"33-letter custom name", [&](UserFlair& f) { f.emoji_b = "custom:" + letters32 + "x"; }, "Unknown emoji"},
        {"hyphen", [](UserFlair& f) { f.emoji_a = "custom:a-b"; }, "Unknown emoji"},
        {"byte above 0x7F", [](UserFlair& f) { f.emoji_b = "custom:\xC3\xA9"; }, "Unknown emoji"},
        {"built-in id and one more", [](UserFlair& f) { f.emoji_a = "fires"; }, "Unknown emoji"},
    };
    // Each case starts from the valid sample with one field changed, so the expected message is
    // the only reason for refusal.
    for (const Case& c : cases) {
        UserFlair f = sample_flair();
        c.change(f);
        const UserFlairSetResponse r = set_flair(f);
        EXPECT_FALSE(r.success) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }

    // With @everyone left holding only SEND_MESSAGES, alice loses Change Nickname and even the
    // valid sample is refused. This comes after the field cases so they were judged with the
    // permission still in place.
    ASSERT_TRUE(server.roles->update_role(EVERYONE_ROLE_ID, "@everyone", SEND_MESSAGES, "#FFFFFF"));
    const UserFlairSetResponse r = set_flair(sample_flair());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "You need the Change Nickname permission");

    // None of the eight refusals wrote the column, and bob was sent no list.
    EXPECT_EQ(stored_flair_hex(alice.session->user_id), "");
    EXPECT_TRUE(got<UserFlairList>(bob, MessageType::UserFlairList).empty());
}

// Style 9 is accepted where 10 is refused. The pairs put emojis at their edges: one-letter and
// 32-letter custom names, a built-in name with an empty second, and both empty.
TEST_F(FlairHandlersTest, EdgeValuesAreAccepted) {
    const std::string letters32(32, 'Z');
    for (const auto& [a, b] : {std::pair<std::string, std::string>{"custom:a", "custom:" + letters32},
                               {"sunglasses", ""},
                               {"", ""}}) {
        UserFlair f = sample_flair();
        f.style_a = 9;
        f.style_b = 9;
        f.emoji_a = a;
        f.emoji_b = b;
        const UserFlairSetResponse r = set_flair(f);
        EXPECT_TRUE(r.success) << a << " / " << b;
        EXPECT_EQ(r.message, "");
    }
}

// The client's own values[3] is kept in the row, the owner forced, and every
// session (the caller's two included) gets one list with the banner revision.
TEST_F(FlairHandlersTest, StoresTheRecordAndSendsItWithTheBannerRevision) {
    Peer second = connect();
    ASSERT_NE(second.session, nullptr);
    const uint32_t alice_id = alice.session->user_id;
    // A second login as alice gives her two sessions, so the broadcast can be checked on both.
    log_in(second.session->id, alice_id, "alice");
    frames(alice);
    frames(bob);
    frames(second);
    // A nonzero revision in the row lets the test see that outgoing records carry it instead of
    // the value the client sent in that slot.
    exec("UPDATE users SET banner_rev = 5 WHERE id = " + std::to_string(alice_id));

    UserFlair sent = sample_flair();
    // 999 is not alice's id; the stored and broadcast records must carry alice_id whatever the
    // client sends.
    sent.user_id = 999;
    ASSERT_TRUE(set_flair(sent).success);

    UserFlair kept = sample_flair();
    kept.user_id = alice_id;
    // The row holds the encoded record with only the owner replaced; params are kept exactly as
    // sent.
    EXPECT_EQ(stored_flair_hex(alice_id), hex_of(orvane::test::to_bytes(kept)));

    UserFlair shown = kept;
    // Only what goes out differs from what is stored: the banner revision slot is filled from the
    // users row.
    shown.params[kFlairBannerRevision] = 5;
    for (Peer* p : {&alice, &second, &bob}) {
        // set_flair already drained alice's frames into seen_by_alice, so hers are read from there
        // and the others' are read live.
        const auto lists = orvane::test::decode_all<UserFlairList>(p == &alice ? seen_by_alice : frames(*p),
                                                                   MessageType::UserFlairList);
        ASSERT_EQ(lists.size(), 1u);
        ASSERT_EQ(lists[0].flairs.size(), 1u);
        EXPECT_EQ(orvane::test::to_bytes(lists[0].flairs[0]), orvane::test::to_bytes(shown));
    }
}

TEST_F(FlairHandlersTest, StatementThatFailsAnswersDatabaseError) {
    // Failing only updates of the flair column lets every check pass and then makes the write
    // itself fail.
    exec("CREATE TRIGGER no_flairs BEFORE UPDATE OF flair ON users BEGIN SELECT RAISE(ABORT, 'no'); END");
    const UserFlairSetResponse r = set_flair(sample_flair());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Database error");
    EXPECT_TRUE(got<UserFlairList>(bob, MessageType::UserFlairList).empty());
}

TEST_F(FlairHandlersTest, RequestAnswersForExistingUsersAmongTheFirst200) {
    const uint32_t alice_id = alice.session->user_id;
    const uint32_t bob_id = bob.session->user_id;
    ASSERT_TRUE(set_flair(sample_flair()).success);
    frames(bob);
    // Here bob has a revision but no flair. carol's two-byte blob cannot decode as a flair, and
    // her revision is 8.
    exec("UPDATE users SET banner_rev = 3 WHERE id = " + std::to_string(bob_id));
    const uint32_t carol_id = account("carol");
    exec("UPDATE users SET flair = x'0102', banner_rev = 8 WHERE id = " + std::to_string(carol_id));

    // bob never set one and carol's row is corrupt: both listed with empty
    // fields and their revision; alice twice gives one entry; the 201st id is
    // ignored.
    std::vector<uint32_t> ids(197, 90000);
    // 197 ids with no account, then alice, bob, alice and carol: 201 in all, so carol's is the id
    // past the first 200.
    ids.insert(ids.end(), {alice_id, bob_id, alice_id, carol_id});
    ASSERT_EQ(ids.size(), 201u);
    auto lists = ask(bob, ids);
    ASSERT_EQ(lists.size(), 1u);
    std::map<uint32_t, UserFlair> by_id;
    // emplace returning false would mean a user listed twice; alice's repeated id must give one
    // entry.
    for (const UserFlair& f : lists[0].flairs) EXPECT_TRUE(by_id.emplace(f.user_id, f).second);
    // Only alice and bob: the unknown ids give nothing and carol lies beyond the first 200.
    ASSERT_EQ(by_id.size(), 2u);
    UserFlair alice_shown = sample_flair();
    alice_shown.user_id = alice_id;
    // alice's banner_rev was never set in this test, so the revision slot shows 0.
    alice_shown.params[kFlairBannerRevision] = 0;
    EXPECT_EQ(orvane::test::to_bytes(by_id[alice_id]), orvane::test::to_bytes(alice_shown));
    // A default record carrying only bob's id and revision 3, because he never set a flair.
    UserFlair bob_shown;
    bob_shown.user_id = bob_id;
    bob_shown.params[kFlairBannerRevision] = 3;
    EXPECT_EQ(orvane::test::to_bytes(by_id[bob_id]), orvane::test::to_bytes(bob_shown));

    // Asked alone, carol is within the limit and gets the same empty record with her revision.
    lists = ask(bob, {carol_id});
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].flairs.size(), 1u);
    UserFlair carol_shown;
    carol_shown.user_id = carol_id;
    carol_shown.params[kFlairBannerRevision] = 8;
    EXPECT_EQ(orvane::test::to_bytes(lists[0].flairs[0]), orvane::test::to_bytes(carol_shown));

    // Ids with no account still get one list, only empty.
    lists = ask(bob, {90000, 90001});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].flairs.empty());

    // An empty request gets no reply at all, and requests never send frames to the flair's owner.
    EXPECT_TRUE(ask(bob, {}).empty());
    EXPECT_TRUE(frames(alice).empty());
}

}  // namespace
}  // namespace orvane::server::test
