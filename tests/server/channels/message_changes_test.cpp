// Edits, deletions, reactions, pins and typing notices in process: who
// receives which broadcast, what the rows hold afterwards, and what is
// dropped without a trace.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/profile_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_changes.h"
#include "server/channels/message_store.h"
#include "server/channels/thread_manager.h"
#include "server/core/rate_limiter.h"
#include "server/social/dm_relay.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using Handler = void (OrvaneServer::*)(ClientSession&, BinaryReader&);
// One day in milliseconds, 86,400,000; the tables age a message by 365 * DAY_MS to show that a
// zero or negative edit window never expires.
constexpr int64_t DAY_MS = 24LL * 3600 * 1000;

// Runs the real server in process with five logged-in peers and three extra channels; each test
// calls a handler directly for one peer, then reads what each peer's client received and what the
// database holds. Table cases name peers through pointers to these members.
class MessageChanges : public LiveServer {
public:  // reached from table rows
    // ann, bob, mod and adm join GENERAL so all of them receive its broadcasts; only bob joins
    // hidden, and eve only joins other, so a GENERAL broadcast reaching eve would be a leak. adm
    // is made an administrator through the role manager, while mod only holds the DELETE_MESSAGES
    // bit.
    void SetUp() override {
        LiveServer::SetUp();
        owner_account();
        ann = member("ann");
        bob = member("bob");
        mod = moderator("mod", DELETE_MESSAGES);
        adm = member("adm");
        eve = member("eve");
        ASSERT_TRUE(server.roles->assign_role(id(adm), ADMIN_ROLE_ID, 0));
        other = channel("other");
        hidden = channel("hidden", ChannelType::Text, true);  // private, no members
        sealed = channel("sealed", ChannelType::Text, false, true);  // ann holds no membership row
        for (Peer* p : {&ann, &bob, &mod, &adm}) server.channels->session_join(*p->session, GENERAL);
        server.channels->session_join(*bob.session, hidden);
        server.channels->session_join(*eve.session, other);  // never sees GENERAL's traffic
        // Edits share the posting bucket; the tables make many in a row.
        server.rate_limiter->set_config(Rate::Message, {1000, 1000});
    }

    // The account id behind a peer's session; broadcasts and rows are compared against it.
    static uint32_t id(const Peer& p) { return p.session->user_id; }
    // Stores a message as ann straight through the message store rather than a handler, so a test
    // can backdate it with `at` (how the edit window cases age a message) or put it in another
    // channel. A zero id means the store refused it, which the EXPECT reports without stopping the
    // test.
    uint64_t post(const std::string& text = "original", int64_t at = now_ms(), uint32_t channel = GENERAL) {
        const uint64_t m = server.messages->store_message(channel, id(ann), text, at, 0, 0, 0, "");
        EXPECT_NE(m, 0u);
        return m;
    }
    // Lets table rows pass a peer instead of its session.
    template <class Request>
    void send(Handler handler, Peer& p, const Request& request) {
        call(handler, *p.session, request);
    }
    // Decodes the frames of `type` among those frames_before_pong returns for the peer's client.
    // The tables read each peer once per round without draining, which relies on a read not
    // returning an earlier round's frames.
    template <class Record>
    std::vector<Record> got(Peer& p, MessageType type) {
        return decode_all<Record>(frames_before_pong(*p.client), type);
    }
    // Reads one integer from the server's database; a missing row shows as -1 in the signature
    // test.
    int64_t q(const std::string& sql) { return scalar(*server.db, sql); }
    // Counts audit_log rows for one action against one message id; 1 means the handler audited the
    // change exactly once.
    int64_t audits(const std::string& action, uint64_t message) {
        return q("SELECT count(*) FROM audit_log WHERE action = '" + action + "' AND target_type = 'message' AND " +
                 "target_id = " + std::to_string(message));
    }
    // Adds an override on channel id 1 with role id 0, allow 0 and `bits` in deny. Each test calls
    // it once, after its allowed cases, so everything before it runs with the bit granted.
    void deny_in_general(uint64_t bits) {
        exec("INSERT INTO channel_permission_overrides (channel_id, role_id, allow, deny) VALUES (1, 0, 0, " +
             std::to_string(bits) + ")");
    }

    Peer ann, bob, mod, adm, eve;
    // Channel ids filled in by SetUp; 0 until then.
    uint32_t other = 0;
    uint32_t hidden = 0;
    uint32_t sealed = 0;
};

// within_edit_window gets a creation time of 1,000,000 ms and a current time age_ms later. A 900 s
// window is 900,000 ms: an age of exactly 900,000 is allowed, 900,001 is not, and a window of 0 or
// below allows a year-old message.
TEST(EditWindow, LastMillisecondCountsAndZeroMeansNoLimit) {
    struct Case {
        int64_t age_ms;
        int32_t window_sec;
        bool allowed;
    };
    for (const Case& c : std::vector<Case>{{900'000, 900, true},
                                           {900'001, 900, false},
                                           {0, 900, true},
                                           {365 * DAY_MS, 0, true},
                                           {365 * DAY_MS, -5, true}}) {
        EXPECT_EQ(channels::within_edit_window(1'000'000, 1'000'000 + c.age_ms, c.window_sec), c.allowed)
            << c.age_ms << " ms, window " << c.window_sec;
    }
}

// Each row posts a fresh message, lets `change` alter the request or the database, has `who` send
// the edit, then checks bob's broadcasts and the stored content. Only the author's own live
// message in its own channel is accepted, even against an administrator; content must be 1 to 4096
// bytes, and white space alone counts as content.
TEST_F(MessageChanges, EditsOnlyTheAuthorsOwnLiveMessageInItsChannel) {
    using T = MessageChanges;
    struct Case {
        const char* what;
        // Picks the fixture peer that sends the edit, resolved with this->*c.who at send time.
        Peer T::*who;
        std::function<void(T&, MessageEditRequest&)> change;
        bool accepted;
        // A positive age backdates the post; the window is written to the server config before
        // posting.
        int64_t age_ms = 0;
        int32_t window_sec = 900;
    };
    const auto none = [](T&, MessageEditRequest&) {};
    const std::vector<Case> cases = {
        {"the author", &T::ann, none, true},
        {"another member", &T::bob, none, false},
        {"an administrator", &T::adm, none, false},
        {"a deleted message",
         &T::ann, [](T& t, MessageEditRequest& r) { ASSERT_TRUE(t.server.messages->delete_message(r.message_id, 1)); },
         false},
        {"naming another channel", &T::ann, [](T& t, MessageEditRequest& r) { r.channel_id = t.other; }, false},
        {"an encrypted channel without membership",
         &T::ann,
         [](T& t, MessageEditRequest& r) {
             // The sealed case posts its own message there and names it, so channel and message
             // agree and only the missing membership can refuse the edit.
             r.channel_id = t.sealed;
             r.message_id = t.post("original", now_ms(), t.sealed);
         },
         false},
        {"empty content", &T::ann, [](T&, MessageEditRequest& r) { r.content.clear(); }, false},
        {"4096 bytes", &T::ann, [](T&, MessageEditRequest& r) { r.content.assign(4096, 'e'); }, true},
        {"4097 bytes", &T::ann, [](T&, MessageEditRequest& r) { r.content.assign(4097, 'e'); }, false},
        {"white space only", &T::ann, [](T&, MessageEditRequest& r) { r.content = " \n"; }, true},
        {"past the window", &T::ann, none, false, 901'000},
        {"a year old, no window", &T::ann, none, true, 365 * DAY_MS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.config.message_edit_window_sec = c.window_sec;
        const uint64_t message = post("original", now_ms() - c.age_ms);
        MessageEditRequest request{GENERAL, message, "changed", {}};
        c.change(*this, request);
        send(&OrvaneServer::handle_message_edit, this->*c.who, request);

        const auto seen = got<MessageEditBroadcast>(bob, MessageType::MessageEditBroadcast);
        // Reads the row named by the request rather than `message`, because the sealed case
        // swapped the message id; a refused edit must leave "original" there.
        const std::string stored =
            text(*server.db, "SELECT content FROM messages WHERE id = " + std::to_string(request.message_id));
        if (!c.accepted) {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(stored, "original");
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].channel_id, GENERAL);
        EXPECT_EQ(seen[0].message_id, message);
        EXPECT_EQ(seen[0].content, request.content);
        EXPECT_EQ(stored, request.content);
        // The stored edited_at and the broadcast's value must be the same number.
        EXPECT_EQ(q("SELECT edited_at FROM messages WHERE id = " + std::to_string(message)), seen[0].edited_at);
        EXPECT_EQ(got<MessageEditBroadcast>(ann, MessageType::MessageEditBroadcast).size(), 1u);  // the author too
    }
}

// The message starts with old_one (signed_at 5). An edit without a signature, or with attachment
// digests for a message that has none, removes the signature row, so q returns -1 and the
// broadcast carries signed_at 0 and an empty signature; a valid one replaces it and is broadcast
// with signed_at 7. The edit itself succeeds in every case.
TEST_F(MessageChanges, AnEditKeepsOnlyAValidSignatureForTheNewText) {
    const MessageSignature old_one{std::vector<uint8_t>(32, 1), std::vector<uint8_t>(64, 2), 5, {}};
    const MessageSignature valid{std::vector<uint8_t>(32, 3), std::vector<uint8_t>(64, 4), 7, {}};
    MessageSignature digests_for_a_file = valid;
    digests_for_a_file.attachment_sha256.assign(32, 9);  // the message has no attachment
    struct Case {
        const char* what;
        MessageSignature sent;
        int64_t stored_signed_at;  // -1: no row left
    };
    for (const Case& c : std::vector<Case>{{"none", {}, -1},
                                           {"valid", valid, 7},
                                           {"digests for files it lacks", digests_for_a_file, -1}}) {
        SCOPED_TRACE(c.what);
        const uint64_t message = post();
        server.messages->set_signature(message, old_one);
        send(&OrvaneServer::handle_message_edit, ann, MessageEditRequest{GENERAL, message, "new text", c.sent});
        const auto seen = got<MessageEditBroadcast>(bob, MessageType::MessageEditBroadcast);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(q("SELECT signed_at FROM message_signatures WHERE message_id = " + std::to_string(message)),
                  c.stored_signed_at);
        EXPECT_EQ(seen[0].signature.signed_at, c.stored_signed_at == -1 ? 0 : c.stored_signed_at);
        EXPECT_EQ(seen[0].signature.signature.empty(), c.stored_signed_at == -1);
    }
}

// The author may delete without DELETE_MESSAGES, but only once. A moderator with the bit can
// delete a message that is already deleted, and a wrong channel in the request does not stop it.
// An unknown id, or a message in hidden, which the moderator never joined, is refused.
TEST_F(MessageChanges, DeletesByAuthorOrModeratorReachTheMessagesOwnChannel) {
    using T = MessageChanges;
    struct Case {
        const char* what;
        Peer T::*who;
        std::function<uint64_t(T&)> target;
        bool done;
        // Channel named in the request; 0 stands for the fixture's `other` channel and is swapped
        // in when the request is built.
        uint32_t named = GENERAL;
    };
    const auto fresh = [](T& t) { return t.post(); };
    // Deleted through the store, so no audit row exists yet; a later count of 1 comes from the
    // handler alone.
    const auto already_deleted = [](T& t) {
        const uint64_t m = t.post();
        EXPECT_TRUE(t.server.messages->delete_message(m, 1));
        return m;
    };
    const std::vector<Case> cases = {
        {"the author, without DELETE_MESSAGES", &T::ann, fresh, true},
        {"the author a second time", &T::ann, already_deleted, false},
        {"another member", &T::bob, fresh, false},
        {"a moderator", &T::mod, fresh, true},
        {"a moderator naming the wrong channel", &T::mod, fresh, true, 0},
        {"a moderator again on a deleted message", &T::mod, already_deleted, true},
        {"a moderator, an unknown id", &T::mod, [](T&) { return uint64_t{999'999}; }, false},
        {"a moderator, a channel it cannot see", &T::mod, [](T& t) { return t.post("x", now_ms(), t.hidden); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t message = c.target(*this);
        const std::string where = " FROM messages WHERE id = " + std::to_string(message);
        // Recorded before the request so a refusal can be shown to leave deleted_at as it was,
        // including an already deleted message's nonzero value; coalesce turns NULL into 0.
        const int64_t deleted_before = q("SELECT coalesce(deleted_at, 0)" + where);
        send(&OrvaneServer::handle_message_delete, this->*c.who,
             MessageDeleteRequest{c.named == 0 ? other : c.named, message});

        const auto general = got<MessageDeleteBroadcast>(bob, MessageType::MessageDeleteBroadcast);
        EXPECT_TRUE(got<MessageDeleteBroadcast>(eve, MessageType::MessageDeleteBroadcast).empty());
        EXPECT_EQ(audits("message_delete", message), c.done ? 1 : 0);
        if (!c.done) {
            EXPECT_TRUE(general.empty());
            EXPECT_EQ(q("SELECT coalesce(deleted_at, 0)" + where), deleted_before);
            continue;
        }
        ASSERT_EQ(general.size(), 1u);
        // The broadcast names the message's own channel even when the request named `other`.
        EXPECT_EQ(general[0].channel_id, GENERAL);
        EXPECT_EQ(general[0].message_id, message);
        EXPECT_NE(q("SELECT coalesce(deleted_at, 0)" + where), 0);
    }
}

// heart stays active, while fire is added at 10 and removed at 20. The delete stamps heart's
// removed_at with the message's deleted_at but keeps fire's earlier 20, archives the thread on the
// message, and leaves the row and its content. History then skips the message, while
// get_deletes_since reports it with the same deleted_at.
TEST_F(MessageChanges, ADeleteArchivesThreadsAndRemovesReactionsButLeavesHistory) {
    const uint64_t message = post("to go", now_ms() - 1000);
    const uint64_t kept = post("kept", now_ms() - 1000);
    const uint64_t thread = server.threads->create_thread(GENERAL, message, "t", id(bob), false, now_ms());
    ASSERT_NE(thread, 0u);
    ASSERT_TRUE(server.messages->add_reaction(message, id(bob), "heart", 10));
    ASSERT_TRUE(server.messages->add_reaction(message, id(mod), "fire", 10));
    ASSERT_TRUE(server.messages->remove_reaction(message, id(mod), "fire", 20));

    send(&OrvaneServer::handle_message_delete, ann, MessageDeleteRequest{GENERAL, message});
    const std::string m = std::to_string(message);
    const int64_t deleted_at = q("SELECT deleted_at FROM messages WHERE id = " + m);
    // Above 20 because deleted_at comes from the current clock, far past the reaction timestamps
    // 10 and 20.
    EXPECT_GT(deleted_at, 20);
    EXPECT_EQ(q("SELECT is_archived FROM threads WHERE id = " + std::to_string(thread)), 1);
    EXPECT_EQ(q("SELECT removed_at FROM message_reactions WHERE emoji_id = 'heart' AND message_id = " + m), deleted_at);
    EXPECT_EQ(q("SELECT removed_at FROM message_reactions WHERE emoji_id = 'fire' AND message_id = " + m), 20);
    EXPECT_EQ(text(*server.db, "SELECT content FROM messages WHERE id = " + m), "to go");  // the row stays

    const auto history = server.messages->get_history(GENERAL, 0, 100);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].message_id, kept);
    const auto deletes = server.messages->get_deletes_since(GENERAL, 0, 0);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].message_id, message);
    EXPECT_EQ(deletes[0].deleted_at, deleted_at);
}

// Matching is case-sensitive: "thumbs_up" and "custom:party" pass, while "Thumbs_up", a bare
// "custom", "custom:" with an empty name and an id holding a newline are refused. A refusal sends
// no broadcast and writes one stderr line naming the id and the user; an accepted id writes
// nothing.
TEST_F(MessageChanges, ReactionEmojiIdsAreCheckedByteForByte) {
    struct Case {
        std::string emoji;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{
             {"custom:", false}, {"custom:party", true}, {"Thumbs_up", false}, {"thumbs_up", true},
             {"custom", false}, {"bad\nline", false}}) {
        SCOPED_TRACE(c.emoji);
        const uint64_t message = post();
        // Capturing only around the handler call makes the expected text the handler's whole
        // output.
        testing::internal::CaptureStderr();
        send(&OrvaneServer::handle_reaction_add, bob, ReactionAdd{message, c.emoji});
        const std::string err = testing::internal::GetCapturedStderr();
        const auto seen = got<ReactionBroadcast>(ann, MessageType::ReactionBroadcast);
        if (!c.accepted) {
            std::string shown = c.emoji;
            for (char& ch : shown) ch = ch == '\n' ? '?' : ch;  // no forged log line
            EXPECT_EQ(err, "[Server] Unknown emoji_id '" + shown + "' from user #" + std::to_string(id(bob)) + "\n");
            EXPECT_TRUE(seen.empty());
            continue;
        }
        EXPECT_EQ(err, "");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].message_id, message);
        EXPECT_EQ(seen[0].channel_id, GENERAL);
        EXPECT_EQ(seen[0].emoji_id, c.emoji);
        EXPECT_EQ(seen[0].user_id, id(bob));
        EXPECT_EQ(seen[0].username, "bob");
        EXPECT_EQ(seen[0].added, 1);
    }
}

// Bob's second add of the same emoji is announced again but leaves one row. Removing an emoji bob
// never added is announced with added 0. The later refusals (deleted message, eve on a hidden
// message, unknown id, add without ADD_REACTIONS) send nothing and create no rows.
TEST_F(MessageChanges, ReactionsAnnounceEveryChangeOfALiveVisibleMessage) {
    const uint64_t message = post();
    const std::string rows = "SELECT count(*) FROM message_reactions WHERE message_id = " + std::to_string(message);
    send(&OrvaneServer::handle_reaction_add, bob, ReactionAdd{message, "heart"});
    send(&OrvaneServer::handle_reaction_add, bob, ReactionAdd{message, "heart"});
    EXPECT_EQ(got<ReactionBroadcast>(ann, MessageType::ReactionBroadcast).size(), 2u);
    EXPECT_EQ(q(rows), 1);

    // A removal of what was never there is still announced.
    send(&OrvaneServer::handle_reaction_remove, bob, ReactionRemove{message, "fire"});
    const auto removed = got<ReactionBroadcast>(ann, MessageType::ReactionBroadcast);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].emoji_id, "fire");
    EXPECT_EQ(removed[0].added, 0);

    const uint64_t secret = post("x", now_ms(), hidden);
    const uint64_t gone = post();
    ASSERT_TRUE(server.messages->delete_message(gone, 1));
    // Bob never read the three earlier reaction broadcasts; draining here keeps them out of the
    // count at the end.
    drain_all();
    send(&OrvaneServer::handle_reaction_add, ann, ReactionAdd{gone, "heart"});
    send(&OrvaneServer::handle_reaction_remove, ann, ReactionRemove{gone, "heart"});
    send(&OrvaneServer::handle_reaction_add, eve, ReactionAdd{secret, "heart"});
    send(&OrvaneServer::handle_reaction_remove, eve, ReactionRemove{secret, "heart"});
    send(&OrvaneServer::handle_reaction_add, ann, ReactionAdd{999'999, "heart"});
    deny_in_general(ADD_REACTIONS);
    send(&OrvaneServer::handle_reaction_add, ann, ReactionAdd{message, "wave"});
    send(&OrvaneServer::handle_reaction_remove, bob, ReactionRemove{message, "heart"});  // removing needs no bit
    const auto after = got<ReactionBroadcast>(bob, MessageType::ReactionBroadcast);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].emoji_id, "heart");
    EXPECT_EQ(after[0].added, 0);
    // Still one row after bob removes heart, so a removal keeps the row, as removed_at in the
    // delete test shows.
    EXPECT_EQ(q(rows), 1);
    EXPECT_EQ(q("SELECT count(*) FROM message_reactions WHERE message_id IN (" + std::to_string(secret) + ", " +
                std::to_string(gone) + ")"),
              0);
}

// Each change is written before its broadcast, sets or clears pinned_by and adds one audit row;
// bob may unpin what ann pinned. Requests that change nothing are neither announced nor audited:
// eve naming other for a GENERAL message, an unknown id, a message in hidden, and a pin after
// PIN_MESSAGES is denied.
TEST_F(MessageChanges, PinsChangeARowOfTheNamedChannelBeforeTheyAreAnnounced) {
    const uint64_t message = post();
    const std::string m = std::to_string(message);
    send(&OrvaneServer::handle_message_pin, ann, MessagePinRequest{GENERAL, message});  // @everyone may pin
    auto seen = got<MessagePinBroadcast>(bob, MessageType::MessagePinBroadcast);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].channel_id, GENERAL);
    EXPECT_EQ(seen[0].message_id, message);
    EXPECT_TRUE(seen[0].pinned);
    EXPECT_EQ(seen[0].by_username, "ann");
    EXPECT_EQ(q("SELECT pinned_by FROM messages WHERE id = " + m), id(ann));
    EXPECT_EQ(audits("message_pin", message), 1);

    // ann never read the pin broadcast; draining keeps it out of the read after the unpin.
    drain_all();
    send(&OrvaneServer::handle_message_unpin, bob, MessagePinRequest{GENERAL, message});
    seen = got<MessagePinBroadcast>(ann, MessageType::MessagePinBroadcast);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].pinned);
    EXPECT_EQ(seen[0].by_username, "bob");
    EXPECT_EQ(q("SELECT is_pinned FROM messages WHERE id = " + m), 0);
    EXPECT_EQ(q("SELECT count(*) FROM messages WHERE pinned_by IS NULL AND id = " + m), 1);
    EXPECT_EQ(audits("message_unpin", message), 1);

    // Nothing changes, so nothing is audited or announced.
    drain_all();
    send(&OrvaneServer::handle_message_pin, eve, MessagePinRequest{other, message});  // not in that channel
    send(&OrvaneServer::handle_message_pin, ann, MessagePinRequest{GENERAL, 999'999});
    send(&OrvaneServer::handle_message_pin, eve, MessagePinRequest{hidden, post("x", now_ms(), hidden)});
    deny_in_general(PIN_MESSAGES);
    send(&OrvaneServer::handle_message_pin, ann, MessagePinRequest{GENERAL, message});
    EXPECT_TRUE(got<MessagePinBroadcast>(bob, MessageType::MessagePinBroadcast).empty());
    EXPECT_TRUE(got<MessagePinBroadcast>(eve, MessageType::MessagePinBroadcast).empty());
    // Also covers the last refused pin by ann: no message ends up pinned.
    EXPECT_EQ(q("SELECT count(*) FROM messages WHERE is_pinned = 1"), 0);
    EXPECT_EQ(q("SELECT count(*) FROM audit_log WHERE action = 'message_pin'"), 1);
}

// A second session of ann shows that the typist is left out by account, not by session. With
// SEND_MESSAGES denied, only the administrator's notice goes out. A DM notice carries channel 0
// and the conversation id and reaches only the other participant. A non-participant's notice, or
// one naming neither channel nor conversation, is dropped.
TEST_F(MessageChanges, TypingReachesOthersButNeverTheTypist) {
    Peer ann_again = connect();
    log_in(ann_again.session->id, id(ann), "ann");
    server.channels->session_join(*ann_again.session, GENERAL);

    send(&OrvaneServer::handle_typing_indicator, ann, TypingIndicator{GENERAL, 0});
    const auto seen = got<TypingBroadcast>(bob, MessageType::TypingBroadcast);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].channel_id, GENERAL);
    EXPECT_EQ(seen[0].user_id, id(ann));
    EXPECT_EQ(seen[0].username, "ann");
    EXPECT_TRUE(got<TypingBroadcast>(ann, MessageType::TypingBroadcast).empty());
    EXPECT_TRUE(got<TypingBroadcast>(ann_again, MessageType::TypingBroadcast).empty());

    send(&OrvaneServer::handle_typing_indicator, eve, TypingIndicator{hidden, 0});  // cannot post there
    deny_in_general(SEND_MESSAGES);
    send(&OrvaneServer::handle_typing_indicator, adm, TypingIndicator{GENERAL, 0});  // administrators ignore it
    send(&OrvaneServer::handle_typing_indicator, ann, TypingIndicator{GENERAL, 0});
    const auto after = got<TypingBroadcast>(bob, MessageType::TypingBroadcast);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].user_id, id(adm));

    const DmRelay::CreateResult dm = server.dm_relay->create_conversation(id(eve), {id(bob)}, {});
    ASSERT_TRUE(dm.success) << dm.error;
    // Clears adm's GENERAL notice from ann and mod, so the final loop sees only DM traffic.
    drain_all();
    send(&OrvaneServer::handle_typing_indicator, eve, TypingIndicator{0, dm.conversation_id});
    send(&OrvaneServer::handle_typing_indicator, mod, TypingIndicator{0, dm.conversation_id});  // no participant
    send(&OrvaneServer::handle_typing_indicator, mod, TypingIndicator{0, 0});
    const auto direct = got<TypingBroadcast>(bob, MessageType::TypingBroadcast);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].channel_id, 0u);
    EXPECT_EQ(direct[0].dm_conversation_id, dm.conversation_id);
    EXPECT_EQ(direct[0].user_id, id(eve));
    for (Peer* p : {&ann, &mod, &adm, &eve}) EXPECT_TRUE(got<TypingBroadcast>(*p, MessageType::TypingBroadcast).empty());
}

// Typing has a limit of its own, apart from the posting bucket SetUp raised: of six immediate
// notices from mod, bob receives five.
TEST_F(MessageChanges, TheSixthQuickTypingNoticeIsRefused) {
    for (int i = 0; i < 6; ++i) send(&OrvaneServer::handle_typing_indicator, mod, TypingIndicator{GENERAL, 0});
    EXPECT_EQ(got<TypingBroadcast>(bob, MessageType::TypingBroadcast).size(), 5u);
}

}  // namespace
}  // namespace orvane::server::test
