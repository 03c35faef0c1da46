/*
 * Checks FriendManager directly against a test database, reading friendships rows rather than
 * frames. A pending request is one row from requester to addressee with status 0; acceptance adds
 * the reverse row and both show status 1, while declining or removing leaves neither row. rows()
 * renders the relation between ann and ben as one string, so a whole state compares at once, and
 * the life-cycle table empties friendships before each case. Other tests cover exact username
 * matching, what acceptance keeps, the three kinds of friend-list entry, and that refused
 * statements leave rows unchanged.
 */
#include "server/social/friend_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/server/social/social_fixture.h"

namespace orvane::server::test {
namespace {

class FriendManagerTest : public SocialStoreTest {
protected:
    void SetUp() override {
        SocialStoreTest::SetUp();
        ann = tdb.add_user("ann");
        ben = tdb.add_user("ben");
    }

    // Every row between ann and ben as "from>to:status", ann's side first.
    std::string rows() {
        // GROUP_CONCAT over no rows gives NULL, which COALESCE turns into an empty string;
        // ordering by the sender's name puts ann's row first.
        return text(db(),
                    "SELECT COALESCE(GROUP_CONCAT(r, ' '), '') FROM (SELECT a.username || '>' || b.username || ':' || "
                    "f.status AS r FROM friendships f JOIN users a ON a.id = f.user_id JOIN users b ON b.id = "
                    "f.friend_id ORDER BY a.username)");
    }

    // Built from the base fixture's database, which already exists when this member is
    // initialised; ann and ben are filled in SetUp.
    FriendManager friends{tdb.db()};
    uint32_t ann = 0;
    uint32_t ben = 0;
};

TEST_F(FriendManagerTest, RelationFollowsItsLifeCycle) {
    // 'S' sends to the other's name, 'A' accepts from, 'D' declines, 'R' removes.
    struct Step {
        char op;
        bool by_ann;
    };
    struct Case {
        const char* name;
        std::vector<Step> before;
        Step step;
        std::string error;  // empty: success naming the other user
        std::string rows_after;
    };
    const Step ann_sends{'S', true}, ben_sends{'S', false}, ben_accepts{'A', false};
    // A send toward someone who already asked acts as acceptance. Declining between friends
    // changes nothing, and declining or removing with no relation still succeeds.
    const std::vector<Case> cases = {
        {"request", {}, ann_sends, "", "ann>ben:0"},
        {"accept", {ann_sends}, ben_accepts, "", "ann>ben:1 ben>ann:1"},
        {"reverse request accepts", {ann_sends}, ben_sends, "", "ann>ben:1 ben>ann:1"},
        {"repeated request", {ann_sends}, ann_sends, "Friend request already pending", "ann>ben:0"},
        {"decline", {ann_sends}, {'D', false}, "", ""},
        {"withdraw", {ann_sends}, {'D', true}, "", ""},
        {"requester removes", {ann_sends}, {'R', true}, "", ""},
        {"addressee removes", {ann_sends}, {'R', false}, "", ""},
        {"request between friends", {ann_sends, ben_accepts}, ben_sends, "Already friends", "ann>ben:1 ben>ann:1"},
        {"decline between friends", {ann_sends, ben_accepts}, {'D', true}, "", "ann>ben:1 ben>ann:1"},
        {"remove friend", {ann_sends, ben_accepts}, {'R', false}, "", ""},
        {"request after removal", {ann_sends, ben_accepts, {'R', true}}, ben_sends, "", "ben>ann:0"},
        {"accept without request", {}, ben_accepts, "No pending friend request from this user", ""},
        {"accept own request", {ann_sends}, {'A', true}, "No pending friend request from this user", "ann>ben:0"},
        {"decline without request", {}, {'D', false}, "", ""},
        {"remove without relation", {}, {'R', true}, "", ""},
    };
    // Turns a Step into a manager call: by is the actor and other the counterpart. Sends go by the
    // other's username, every other step by id.
    auto run = [&](const Step& s) {
        const uint32_t by = s.by_ann ? ann : ben;
        const uint32_t other = s.by_ann ? ben : ann;
        switch (s.op) {
            case 'S': return friends.send_request(by, s.by_ann ? "ben" : "ann", "hi");
            case 'A': return friends.accept_request(by, other);
            case 'D': return friends.decline_request(by, other);
            default: return friends.remove_friend(by, other);
        }
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(db().execute("DELETE FROM friendships"));
        // Every earlier step must succeed, so a case stops early if its starting state cannot be
        // reached.
        for (const Step& s : c.before) ASSERT_TRUE(run(s).success) << c.name;
        const FriendActionResult r = run(c.step);
        EXPECT_EQ(r.success, c.error.empty()) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        // On success friend_id names the other user; on failure it is 0.
        EXPECT_EQ(r.friend_id, r.success ? (c.step.by_ann ? ben : ann) : 0u) << c.name;
        EXPECT_EQ(rows(), c.rows_after) << c.name;
        // are_friends must hold in both directions exactly when both rows show status 1.
        const bool friends_now = c.rows_after == "ann>ben:1 ben>ann:1";
        EXPECT_EQ(friends.are_friends(ann, ben), friends_now) << c.name;
        EXPECT_EQ(friends.are_friends(ben, ann), friends_now) << c.name;
    }
}

TEST_F(FriendManagerTest, RequestsNameAnExactOtherUser) {
    const struct {
        const char* name;
        const char* error;
    } cases[] = {{"Ben", "User not found"}, {"BEN", "User not found"}, {"ben ", "User not found"},
                 {"", "User not found"}, {"ann", "Cannot add yourself as a friend"}};
    // Names must match exactly: a different case, a trailing space and the empty name are all not
    // found, and one's own name has its own error.
    for (const auto& c : cases) {
        const FriendActionResult r = friends.send_request(ann, c.name, "");
        EXPECT_FALSE(r.success) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.friend_id, 0u) << c.name;
    }
    EXPECT_EQ(count("friendships"), 0);
    EXPECT_EQ(friends.resolve_username("ben"), ben);
    EXPECT_EQ(friends.resolve_username("Ben"), 0u);
}

TEST_F(FriendManagerTest, AcceptanceKeepsTheRequestAndDatesTheReply) {
    ASSERT_TRUE(friends.send_request(ann, "ben", "remember me?").success);
    // A created_at of 5 is set by hand so the accepter's new row can be shown to be dated later.
    ASSERT_TRUE(db().execute("UPDATE friendships SET created_at = 5"));
    ASSERT_TRUE(friends.accept_request(ben, ann).success);
    const std::string requester = "friendships WHERE user_id = " + std::to_string(ann);
    const std::string accepter = "friendships WHERE user_id = " + std::to_string(ben);
    EXPECT_EQ(scalar(db(), "SELECT created_at FROM " + requester), 5);
    EXPECT_EQ(text(db(), "SELECT note FROM " + requester), "remember me?");
    EXPECT_GT(scalar(db(), "SELECT created_at FROM " + accepter), 5);
    // The request keeps its note and the reply row gets an empty one.
    EXPECT_EQ(text(db(), "SELECT note FROM " + accepter), "");
}

TEST_F(FriendManagerTest, FriendListShowsEachRelationOnce) {
    // dee's last_seen_at is 333, yet the incoming entry reports 0; only ben's and cy's entries
    // carry theirs.
    const uint32_t cy = tdb.add_user("cy", {.last_seen_at = 222});
    const uint32_t dee = tdb.add_user("dee", {.last_seen_at = 333});
    ASSERT_TRUE(db().execute("UPDATE users SET last_seen_at = 111 WHERE username = 'ben'"));
    ASSERT_TRUE(friends.send_request(ann, "ben", "note to ben").success);
    ASSERT_TRUE(friends.accept_request(ben, ann).success);
    ASSERT_TRUE(friends.send_request(ann, "cy", "note to cy").success);
    ASSERT_TRUE(friends.send_request(dee, "ann", "note from dee").success);
    ASSERT_TRUE(friends.store_public_key(ben, std::vector<uint8_t>(32, 0x01)));
    // A second key for ben replaces the first; the count of 2 rows below shows one row per user.
    ASSERT_TRUE(friends.store_public_key(ben, std::vector<uint8_t>(32, 0x02)));
    ASSERT_TRUE(friends.store_public_key(dee, std::vector<uint8_t>(32, 0x03)));

    std::map<uint32_t, FriendInfo> by_user;
    for (const FriendInfo& f : friends.get_friend_list(ann)) EXPECT_TRUE(by_user.emplace(f.user_id, f).second);
    ASSERT_EQ(by_user.size(), 3u);

    const FriendInfo& friend_entry = by_user[ben];
    EXPECT_EQ(friend_entry.status, static_cast<uint8_t>(FriendStatus::Friends));
    EXPECT_EQ(friend_entry.username, "ben");
    EXPECT_EQ(friend_entry.public_key, std::vector<uint8_t>(32, 0x02));
    EXPECT_EQ(friend_entry.last_seen_at, 111u);
    // The note shows only on dee's incoming entry; ben's accepted row and cy's outgoing one come
    // back with empty notes.
    EXPECT_EQ(friend_entry.note, "");

    const FriendInfo& outgoing = by_user[cy];
    EXPECT_EQ(outgoing.status, static_cast<uint8_t>(FriendStatus::Outgoing));
    EXPECT_TRUE(outgoing.public_key.empty());
    EXPECT_EQ(outgoing.last_seen_at, 222u);
    EXPECT_EQ(outgoing.note, "");

    const FriendInfo& incoming = by_user[dee];
    EXPECT_EQ(incoming.status, static_cast<uint8_t>(FriendStatus::Incoming));
    EXPECT_EQ(incoming.public_key, std::vector<uint8_t>(32, 0x03));
    EXPECT_EQ(incoming.last_seen_at, 0u);
    EXPECT_EQ(incoming.note, "note from dee");
    EXPECT_EQ(incoming.created_at, scalar(db(), "SELECT created_at FROM friendships WHERE user_id = " +
                                                    std::to_string(dee)));

    // Every entry from the manager has online set to false.
    for (const auto& [id, f] : by_user) EXPECT_FALSE(f.online) << id;
    EXPECT_EQ(count("public_keys"), 2);
    EXPECT_EQ(friends.get_public_key(ben), std::vector<uint8_t>(32, 0x02));
    EXPECT_TRUE(friends.get_public_key(cy).empty());
    EXPECT_TRUE(friends.get_friend_list(tdb.add_user("eve")).empty());
}

// A statement the database refuses halfway leaves the rows as they were.
TEST_F(FriendManagerTest, AcceptAndRemoveAreAllOrNothing) {
    ASSERT_TRUE(friends.send_request(ann, "ben", "").success);
    // A temporary trigger aborting any insert makes accept fail. The rows still reading ann>ben:0
    // show that whatever accept had changed before the refusal was undone.
    ASSERT_TRUE(db().execute("CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON friendships "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    FriendActionResult r = friends.accept_request(ben, ann);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Database error");
    EXPECT_EQ(rows(), "ann>ben:0");
    ASSERT_TRUE(db().execute("DROP TRIGGER refuse_insert"));
    ASSERT_TRUE(friends.accept_request(ben, ann).success);

    // Refusing only the delete of ben's row makes removal fail whichever user asks, and both rows
    // must survive each attempt.
    ASSERT_TRUE(db().execute(("CREATE TEMP TRIGGER refuse_delete BEFORE DELETE ON friendships WHEN OLD.user_id = " +
                              std::to_string(ben) + " BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                 .c_str()));
    for (const bool by_ann : {true, false}) {
        r = by_ann ? friends.remove_friend(ann, ben) : friends.remove_friend(ben, ann);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, "Database error");
        EXPECT_EQ(rows(), "ann>ben:1 ben>ann:1") << by_ann;
    }
}

}  // namespace
}  // namespace orvane::server::test
