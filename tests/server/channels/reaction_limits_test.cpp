// What bounds reactions, the same on channel, thread and direct messages: at
// most 20 distinct emoji per message, and one reaction bucket per member for
// additions and removals alike. Thread reactions keep taking emoji characters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/dm_records.h"
#include "common/protocol/thread_records.h"
#include "common/reaction_emojis.h"
#include "server/channels/message_store.h"
#include "server/channels/thread_manager.h"
#include "server/core/rate_classes.h"
#include "server/core/rate_limiter.h"
#include "server/social/dm_relay.h"
#include "tests/support/two_members.h"

namespace orvane::server::test {
namespace {

class ReactionLimits : public TwoMembers {
public:  // reached from table rows
    void SetUp() override {
        TwoMembers::SetUp();
        const uint64_t parent = server.messages->store_message(GENERAL, uid(ann), "parent", now_ms(), 0, 0, 0, "");
        thread = server.threads->create_thread(GENERAL, parent, "t", uid(ann), false, now_ms());
        ASSERT_NE(thread, 0u);
        for (Peer* p : {&ann, &bob}) server.threads->subscribe(thread, uid(*p));
        const auto made = server.dm_relay->create_conversation(uid(ann), {uid(bob)}, {});
        ASSERT_TRUE(made.success) << made.error;
        conversation = made.conversation_id;
    }

    static uint32_t uid(const Peer& p) { return p.session->user_id; }
    void loosen() { server.rate_limiter->set_config(Rate::Reaction, {1000, 1000}); }
    int64_t q(const std::string& sql) { return scalar(*server.db, sql); }

    // One kind of message: how to make one, react to it, and count what the
    // other participant heard and what the table holds.
    struct Kind {
        const char* name;
        std::function<uint64_t(ReactionLimits&)> message;
        std::function<void(ReactionLimits&, Peer&, bool add, uint64_t message, const std::string& emoji)> react;
        MessageType broadcast;
        const char* table;  // its live rows, with message_id and emoji_id
    };
    static const std::vector<Kind>& kinds();

    std::size_t heard(Peer& p, MessageType type) {
        std::size_t n = 0;
        for (const Frame& f : frames_before_pong(*p.client)) n += f.type == static_cast<uint16_t>(type);
        return n;
    }
    int64_t distinct(const Kind& k, uint64_t message) {
        return q(std::string("SELECT COUNT(DISTINCT emoji_id) FROM ") + k.table + " WHERE message_id = " +
                 std::to_string(message));
    }
    int64_t holds(const Kind& k, uint64_t message, const Peer& who, const std::string& emoji) {
        return q(std::string("SELECT COUNT(*) FROM ") + k.table + " WHERE message_id = " + std::to_string(message) +
                 " AND user_id = " + std::to_string(uid(who)) + " AND emoji_id = '" + emoji + "'");
    }

    uint64_t thread = 0;
    uint64_t conversation = 0;
    uint64_t next_dm_message = 1000;  // direct-message ids are not checked against pending copies
};

const std::vector<ReactionLimits::Kind>& ReactionLimits::kinds() {
    static const std::vector<Kind> k = {
        {"channel",
         [](ReactionLimits& t) {
             return t.server.messages->store_message(GENERAL, uid(t.ann), "m", now_ms(), 0, 0, 0, "");
         },
         [](ReactionLimits& t, Peer& p, bool add, uint64_t m, const std::string& e) {
             if (add) t.call(&OrvaneServer::handle_reaction_add, *p.session, ReactionAdd{m, e});
             else t.call(&OrvaneServer::handle_reaction_remove, *p.session, ReactionRemove{m, e});
         },
         MessageType::ReactionBroadcast,
         "(SELECT * FROM message_reactions WHERE removed_at IS NULL)"},
        {"thread",
         [](ReactionLimits& t) { return t.server.threads->store_message(t.thread, uid(t.ann), "m", now_ms(), 0); },
         [](ReactionLimits& t, Peer& p, bool add, uint64_t m, const std::string& e) {
             t.call(add ? &OrvaneServer::handle_thread_reaction_add : &OrvaneServer::handle_thread_reaction_remove,
                    *p.session, ThreadReactionRequest{t.thread, m, e});
         },
         MessageType::ThreadReactionBroadcast, "thread_message_reactions"},
        {"direct",
         [](ReactionLimits& t) { return t.next_dm_message++; },
         [](ReactionLimits& t, Peer& p, bool add, uint64_t m, const std::string& e) {
             if (add) t.call(&OrvaneServer::handle_dm_reaction_add, *p.session, DmReactionAdd{t.conversation, m, e});
             else t.call(&OrvaneServer::handle_dm_reaction_remove, *p.session, DmReactionRemove{t.conversation, m, e});
         },
         MessageType::DmReactionBroadcast,
         "(SELECT dm_message_id AS message_id, user_id, emoji_id FROM dm_message_reactions)"},
    };
    return k;
}

TEST_F(ReactionLimits, TwentyDistinctEmojiPerMessage) {
    loosen();
    ASSERT_EQ(MAX_REACTION_EMOJIS_PER_MESSAGE, 20u);
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        const uint64_t m = k.message(*this);
        for (int i = 0; i < 19; ++i) k.react(*this, bob, true, m, "custom:e" + std::to_string(i));
        k.react(*this, bob, true, m, "heart");  // the 20th
        EXPECT_EQ(distinct(k, m), 20);
        k.react(*this, ann, true, m, "custom:e19");  // a 21st distinct one
        k.react(*this, bob, true, m, "thumbs_up");
        EXPECT_EQ(distinct(k, m), 20);
        EXPECT_EQ(holds(k, m, ann, "custom:e19"), 0);
        k.react(*this, ann, true, m, "heart");  // already on the message
        EXPECT_EQ(holds(k, m, ann, "heart"), 1);
        // Taking the last of one emoji away makes room for another.
        k.react(*this, bob, false, m, "custom:e0");
        k.react(*this, ann, true, m, "custom:e19");
        EXPECT_EQ(holds(k, m, ann, "custom:e19"), 1);
        EXPECT_EQ(distinct(k, m), 20);
        // Another message counts its own.
        const uint64_t other = k.message(*this);
        k.react(*this, ann, true, other, "custom:e20");
        EXPECT_EQ(holds(k, other, ann, "custom:e20"), 1);
        drain_all();
    }
}

// The bucket is the member's: additions and removals on every kind of
// message draw on it, and what it refuses is neither stored nor told.
TEST_F(ReactionLimits, TheReactionBucketRefusesTheRequestAfterItsBurst) {
    const double burst = rate_class(Rate::Reaction).default_limit.burst;
    ASSERT_EQ(burst, 20.0);
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        server.rate_limiter->cleanup(std::chrono::seconds(0));  // a full bucket for every kind
        server.rate_limiter->set_config(Rate::Reaction, {1e-6, burst});
        const uint64_t m = k.message(*this);
        for (int i = 0; i <= static_cast<int>(burst); ++i) k.react(*this, bob, i % 2 == 0, m, "fire");
        EXPECT_EQ(heard(ann, k.broadcast), static_cast<std::size_t>(burst));
        EXPECT_EQ(holds(k, m, bob, "fire"), 0) << "the last addition was refused";
        // Every kind draws on the same bucket.
        for (const Kind& other : kinds()) other.react(*this, bob, true, other.message(*this), "fire");
        for (const Frame& f : frames_before_pong(*ann.client)) {
            for (const Kind& other : kinds()) EXPECT_NE(f.type, static_cast<uint16_t>(other.broadcast)) << other.name;
        }
        drain_all();
    }
}

// Thread reactions take any 1 to 64 bytes, emoji characters included, except
// that a custom id must be a custom emoji id.
TEST_F(ReactionLimits, ThreadReactionsTakeEmojiCharactersAndValidCustomIds) {
    loosen();
    const Kind& k = kinds()[1];
    struct Case {
        std::string emoji;
        bool ok;
    };
    const Case cases[] = {
        {"\xF0\x9F\x8E\x89", true},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", true},
        {"fire", true},
        {std::string(64, 'x'), true},
        {std::string(65, 'x'), false},
        {"", false},
        {"custom:", false},
        {"custom:a", true},
        {"custom:" + std::string(32, 'a'), true},
        {"custom:" + std::string(33, 'a'), false},
        {"custom:a-b", false},
        {"custom:\xF0\x9F\x8E\x89", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emoji);
        const uint64_t m = k.message(*this);
        k.react(*this, bob, true, m, c.emoji);
        EXPECT_EQ(q("SELECT COUNT(*) FROM thread_message_reactions WHERE message_id = " + std::to_string(m)),
                  c.ok ? 1 : 0);
        EXPECT_EQ(heard(ann, k.broadcast), c.ok ? 1u : 0u);
    }
}

}  // namespace
}  // namespace orvane::server::test
