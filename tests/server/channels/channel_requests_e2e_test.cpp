// The real binary over TLS with an administrator (the first account, so the
// owner) and four members: creating, listing, changing, deleting, joining,
// leaving and removing, and the members of encrypted channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/protocol/channel_records.h"
#include "common/protocol/member_admin_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/presence_records.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"

namespace orvane::test {
namespace {

using Bytes = std::vector<uint8_t>;

using Member = E2eMember;

// What one member received, up to a heartbeat's answer.
struct Received {
    // Frames are kept in arrival order. list() and the callers that take back() rely on that order
    // to find the newest frame.
    std::vector<Frame> frames;

    size_t count(MessageType type) const {
        return std::count_if(frames.begin(), frames.end(),
                             [type](const Frame& f) { return f.type == static_cast<uint16_t>(type); });
    }
    // Every frame of `type`, decoded.
    template <class Record>
    std::vector<Record> all(MessageType type) const {
        return decode_all<Record>(frames, type);
    }
    // The one frame of `type`, decoded; a test failure unless there is exactly one.
    template <class Record>
    std::optional<Record> one(MessageType type) const {
        auto got = all<Record>(type);
        // A wrong count records a failure that shows the type in hex, but the test keeps running.
        // Callers therefore follow with ASSERT_TRUE on the returned optional.
        EXPECT_EQ(got.size(), 1u) << "frames of type 0x" << std::hex << static_cast<int>(type);
        if (got.size() != 1) return std::nullopt;
        return got[0];
    }
    // The last channel list received, if any.
    std::optional<ChannelListResponse> list() const {
        auto lists = all<ChannelListResponse>(MessageType::ChannelListResponse);
        if (lists.empty()) return std::nullopt;
        // The last list is the newest, because frames keep arrival order.
        return lists.back();
    }
};

std::optional<ChannelDescriptor> find_channel(const ChannelListResponse& list, uint32_t id) {
    // A linear scan that returns the first descriptor with a matching id.
    for (const ChannelDescriptor& c : list.channels)
        if (c.id == id) return c;
    return std::nullopt;
}

// The key a received list carries for the channel; nothing without a list or
// without the channel in it.
std::optional<Bytes> listed_key(const std::optional<ChannelListResponse>& list, uint32_t id) {
    if (!list) return std::nullopt;
    auto c = find_channel(*list, id);
    if (!c) return std::nullopt;
    // An empty key is still a value here. A listed channel without a key compares equal to
    // Bytes{}, while an unlisted channel gives nullopt.
    return c->encrypted_key;
}

class ChannelRequestsE2E : public E2eServer {
protected:
    void SetUp() override {
        // SetUp stops at the first fatal failure, so no test runs with only part of the roster
        // logged in. Dana enters first.
        ASSERT_NO_FATAL_FAILURE(E2eServer::SetUp());
        for (Member* m : {&dana, &alice, &bob, &carol, &eve}) ASSERT_NO_FATAL_FAILURE(enter(*m));
    }

    template <class Record>
    void send(Member& m, MessageType type, const Record& r) {
        // The failure message names the member whose send failed.
        ASSERT_TRUE(send_record(m.client, type, r)) << m.name;
    }

    // Every frame that reaches `m` before the answer to a fresh heartbeat:
    // everything the requests sent so far caused for this member.
    Received drain(Member& m) { return {E2eServer::drain(m)}; }

    // A channel made by `m`; its id (0 when refused).
    uint32_t create(Member& m, const std::string& name, bool encrypted = false, std::vector<uint32_t> ids = {},
                    std::vector<Bytes> keys = {}) {
        // Ids and keys pair by position, so ids past the end of the key list get no key. The first
        // test shows this with three ids and two keys.
        send(m, MessageType::ChannelCreateRequest, ChannelCreateRequest{name, 0, encrypted, ids, keys});
        auto got = drain(m).one<ChannelCreateResponse>(MessageType::ChannelCreateResponse);
        // A missing response (already reported by one()) and a refusal both return 0. Callers
        // catch that with ASSERT_NE.
        return got && got->success ? got->channel.id : 0;
    }

    // The member's own fresh list, asked for.
    ChannelListResponse list_of(Member& m) {
        EXPECT_TRUE(m.client.send_frame(static_cast<uint16_t>(MessageType::ChannelListRequest), BinaryWriter{}));
        // If no list arrives, this yields an empty list, and find_channel on it gives nullopt.
        return drain(m).list().value_or(ChannelListResponse{});
    }

    std::optional<EncChannelMembersResponse> key_holders(Member& m, uint32_t channel) {
        send(m, MessageType::EncChannelMembersRequest, EncChannelMembersRequest{channel});
        // Only the newest response counts. nullopt means the server sent none at all.
        auto got = drain(m).all<EncChannelMembersResponse>(MessageType::EncChannelMembersResponse);
        if (got.empty()) return std::nullopt;
        return got.back();
    }

    // Audit rows of `action`, newest first.
    std::vector<AuditLogEntry> audit(const std::string& action) {
        // The audit log is always read through dana. The request's numbers stay fixed at 100 and
        // 0, and the action string selects the rows.
        send(dana, MessageType::AuditLogRequest, AuditLogRequest{100, 0, action});
        auto got = drain(dana).all<AuditLogResponse>(MessageType::AuditLogResponse);
        // No response gives an empty vector, so the size checks fail instead of indexing past the
        // end.
        return got.empty() ? std::vector<AuditLogEntry>{} : got.back().entries;
    }

    // Everyone drained; what each received, in the order of `members`.
    std::vector<Received> drain_all(std::initializer_list<Member*> members) {
        std::vector<Received> out;
        // Members are drained one after another, each behind its own heartbeat, so results match
        // the order of the argument.
        for (Member* m : members) out.push_back(drain(*m));
        return out;
    }

    // Declared first and entered first in SetUp, which is what makes dana the first account.
    Member dana{"dana"};  // registered first: the owner, an administrator
    Member alice{"alice"};
    Member bob{"bob"};
    Member carol{"carol"};
    Member eve{"eve"};
};

TEST_F(ChannelRequestsE2E, EncryptedCreationStoresKeysAndRelistsOthersByTheirOwnSight) {
    const Bytes bob_key{1, 2, 3}, carol_key{4, 5};
    // There are three ids but only two keys: bob and carol are paired with keys, and eve's id has
    // none.
    send(alice, MessageType::ChannelCreateRequest,
         ChannelCreateRequest{"secret", 0, true, {bob.id, carol.id, eve.id}, {bob_key, carol_key}});
    Received creator = drain(alice);
    auto made = creator.one<ChannelCreateResponse>(MessageType::ChannelCreateResponse);
    ASSERT_TRUE(made && made->success) << (made ? made->message : "");
    const ChannelDescriptor& secret = made->channel;
    EXPECT_TRUE(secret.is_encrypted && secret.is_private);
    EXPECT_EQ(secret.created_by, alice.id);
    // The creator's own descriptor carries no key.
    EXPECT_TRUE(secret.encrypted_key.empty());
    EXPECT_EQ(creator.count(MessageType::ChannelListResponse), 0u) << "the creator gets the response only";

    struct Sight {
        Member* who;
        bool listed;
        Bytes key;
    };
    // Each other member must get a fresh list. Bob and carol see the channel with their own key,
    // and dana sees it with no key. Eve, whose id had no key, does not see it at all.
    for (const Sight& s : {Sight{&bob, true, bob_key}, Sight{&carol, true, carol_key}, Sight{&dana, true, {}},
                           Sight{&eve, false, {}}}) {
        auto list = drain(*s.who).list();
        ASSERT_TRUE(list) << s.who->name << " got no fresh list";
        auto c = find_channel(*list, secret.id);
        ASSERT_EQ(c.has_value(), s.listed) << s.who->name;
        if (!c) continue;
        EXPECT_EQ(c->encrypted_key, s.key) << s.who->name;
        EXPECT_EQ(c->created_by, alice.id) << s.who->name;
    }

    // Two keyed rows (the third id had no key); the creator's own row has none.
    auto holders = key_holders(bob, secret.id);
    ASSERT_TRUE(holders);
    ASSERT_EQ(holders->members.size(), 2u);
    // Rows come back in the order the ids were sent: bob, then carol.
    EXPECT_EQ(holders->members[0].user_id, bob.id);
    EXPECT_EQ(holders->members[1].user_id, carol.id);
    for (const EncChannelMember& m : holders->members) {
        EXPECT_EQ(m.added_by, alice.id);
        EXPECT_EQ(m.added_by_name, "alice");
        EXPECT_GT(m.added_at, 0);
    }
    auto by_creator = key_holders(alice, secret.id);
    ASSERT_TRUE(by_creator) << "the creator's row makes the creator a member";
    EXPECT_EQ(by_creator->members.size(), 2u);
    EXPECT_FALSE(key_holders(eve, secret.id)) << "an unlisted id got no row";
    EXPECT_FALSE(key_holders(dana, secret.id)) << "administrators are no exception";

    // A single create leaves exactly one audit row, which names the channel.
    auto rows = audit("channel_create");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].actor_id, alice.id);
    EXPECT_EQ(rows[0].target_type, "channel");
    EXPECT_EQ(rows[0].target_id, secret.id);
    EXPECT_EQ(rows[0].target_name, "secret");
}

TEST_F(ChannelRequestsE2E, OnlyTheCreatorAddsMembersToAnEncryptedChannel) {
    // Vault starts with bob as its only keyed member, holding key {7}.
    const uint32_t vault = create(alice, "vault", true, {bob.id}, {{7}});
    const uint32_t plain = create(alice, "plain");
    ASSERT_NE(vault, 0u);
    ASSERT_NE(plain, 0u);
    // create already drained alice. This clears the creation relists from everyone else, so later
    // counts only see what the add requests cause.
    drain_all({&dana, &bob, &carol, &eve});

    struct Case {
        Member* who;
        uint32_t channel;
        uint32_t user;
        bool ok;
        const char* message;
    };
    // Channels 1 and 2 are not alice's, and they get the creator refusal rather than the
    // encryption refusal. So the creator check comes first. The plain channel passes that check
    // and fails on encryption. User 99999 has no account. Only the last row succeeds.
    const Case cases[] = {
        {&dana, vault, eve.id, false, "Only the channel creator can add members"},
        {&alice, 1, eve.id, false, "Only the channel creator can add members"},
        {&alice, 2, eve.id, false, "Only the channel creator can add members"},
        {&alice, plain, eve.id, false, "Channel is not encrypted"},
        {&alice, vault, 99999, false, "Failed to add member"},
        {&alice, vault, eve.id, true, ""},
    };
    for (const Case& c : cases) {
        send(*c.who, MessageType::EncryptedChannelAddMember, EncryptedChannelAddMember{c.channel, c.user, {9, 9}});
        auto got = drain(*c.who).one<EncryptedChannelAddMemberResponse>(MessageType::EncryptedChannelAddMemberResponse);
        ASSERT_TRUE(got) << c.who->name << " on " << c.channel;
        EXPECT_EQ(got->success, c.ok) << c.who->name << " on " << c.channel;
        EXPECT_EQ(got->message, c.message) << c.who->name << " on " << c.channel;
    }
    // The added member's session got a fresh list with its key; nobody else did.
    EXPECT_EQ(listed_key(drain(eve).list(), vault), (Bytes{9, 9}));
    // Bob was already a member, so the add sends him no new list.
    EXPECT_EQ(drain(bob).count(MessageType::ChannelListResponse), 0u);

    // Returns -1 when the user is not among the key holders. Real times are above zero, so -1
    // cannot collide with one.
    auto added_at = [&](uint32_t user) -> int64_t {
        auto h = key_holders(bob, vault);
        if (!h) return -1;
        for (const EncChannelMember& m : h->members)
            if (m.user_id == user) return m.added_at;
        return -1;
    };
    const int64_t first = added_at(eve.id);
    ASSERT_GT(first, 0);
    // The pause lets the second add get a later time, so the strict greater-than check below can
    // hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    send(alice, MessageType::EncryptedChannelAddMember, EncryptedChannelAddMember{vault, eve.id, {8}});
    drain(alice);
    EXPECT_EQ(listed_key(drain(eve).list(), vault), Bytes{8}) << "adding again replaces the key";
    EXPECT_GT(added_at(eve.id), first) << "and the time";

    // An empty key: a member who sees and joins the channel but holds no key.
    send(alice, MessageType::EncryptedChannelAddMember, EncryptedChannelAddMember{vault, carol.id, {}});
    drain(alice);
    // Carol sees the channel with an empty key rather than not at all.
    EXPECT_EQ(listed_key(drain(carol).list(), vault), Bytes{});
    EXPECT_EQ(added_at(carol.id), -1) << "absent from the key holders";
    send(carol, MessageType::ChannelJoin, ChannelJoin{vault});
    // Carol can join without holding a key.
    EXPECT_EQ(drain(carol).count(MessageType::ChannelUserJoined), 1u);

    // No listing for a channel that is not encrypted, even for its creator.
    EXPECT_FALSE(key_holders(alice, plain));
    // Seed channel 1 is not encrypted, so it gets no listing either.
    EXPECT_FALSE(key_holders(alice, 1));
}

// Only the privacy changes.
ChannelUpdateRequest privacy_update(uint32_t channel, uint8_t privacy) {
    // The record is encoded whole, with every other field left at its default.
    ChannelUpdateRequest r;
    r.channel_id = channel;
    r.is_private = privacy;
    return r;
}

// A ChannelUpdateRequest cut after the privacy byte, as older clients send it.
BinaryWriter short_update(uint32_t channel, const std::string& name, uint8_t privacy) {
    // Only three fields are written: the id as u32, the name as a string and privacy as a byte. In
    // the cases below, an empty name keeps the current name. Privacy 255 leaves the channel public
    // as it was, while 0 makes it public.
    BinaryWriter w;
    w.write_u32(channel);
    w.write_string(name);
    w.write_u8(privacy);
    return w;
}

TEST_F(ChannelRequestsE2E, UpdatesAreAnsweredAuditedAndRelistedToEveryone) {
    const uint32_t room = create(alice, "room");
    ASSERT_NE(room, 0u);
    drain_all({&dana, &bob, &carol, &eve});

    // The expected topic is the first 256 bytes of these 300.
    const std::string long_topic(300, 't');
    const std::string straddling = std::string(255, 'a') + "\xC3\xA9";  // the limit falls inside the last character
    // Only the channel id is set. Each case copies this request through `with` and changes just
    // its own fields.
    ChannelUpdateRequest keep;
    keep.channel_id = room;
    struct Case {
        const char* label;
        BinaryWriter payload;
        std::string name;
        bool is_private;
        std::string topic;
        uint32_t slow_mode;
    };
    auto with = [&](auto change) {
        ChannelUpdateRequest r = keep;
        change(r);
        return encode(r);
    };
    // Each row expects the channel's whole state after that row, so the rows build on each other.
    // The rename in the sixth row is why the last row still expects "new room". The topic cleared
    // in the fourth row stays empty from then on.
    const Case cases[] = {
        {"nothing, no tail", short_update(room, "", 255), "room", false, "", 0},
        {"300-byte topic", with([&](auto& r) { r.topic = long_topic; }), "room", false, long_topic.substr(0, 256), 0},
        {"topic cut on a character", with([&](auto& r) { r.topic = straddling; }), "room", false,
         std::string(255, 'a'), 0},
        {"0x01 clears the topic", with([&](auto& r) { r.topic = "\x01"; }), "room", false, "", 0},
        {"slow mode 86400", with([&](auto& r) { r.slow_mode_sec = 86400; }), "room", false, "", 86400},
        {"rename, private", with([&](auto& r) {
             r.name = "new room";
             r.is_private = 1;
             r.slow_mode_sec = 0;
         }),
         "new room", true, "", 0},
        {"public again, name kept", short_update(room, "", 0), "new room", false, "", 0},
    };
    size_t updates = 0;
    for (const Case& c : cases) {
        // The raw payload goes out unchanged, so the short frames reach the server as written.
        // Dana sends as the administrator.
        ASSERT_TRUE(dana.client.send_frame(static_cast<uint16_t>(MessageType::ChannelUpdateRequest), c.payload));
        Received caller = drain(dana);
        auto answer = caller.one<ChannelUpdateResponse>(MessageType::ChannelUpdateResponse);
        ASSERT_TRUE(answer) << c.label;
        EXPECT_TRUE(answer->success) << c.label << ": " << answer->message;
        EXPECT_EQ(answer->message, "") << c.label;
        // Counts accepted updates, one audit row each.
        ++updates;
        auto list = caller.list();
        ASSERT_TRUE(list) << c.label << ": no fresh list for the caller";
        auto got = find_channel(*list, room);
        ASSERT_TRUE(got) << c.label;
        EXPECT_EQ(got->name, c.name) << c.label;
        EXPECT_EQ(got->is_private, c.is_private) << c.label;
        EXPECT_EQ(got->topic, c.topic) << c.label;
        EXPECT_EQ(got->slow_mode_sec, c.slow_mode) << c.label;
        // The creator of a plain channel holds no membership row.
        auto others = drain(alice).list();
        ASSERT_TRUE(others) << c.label << ": no fresh list for the others";
        // Alice sees the room only while it is public, because as its creator she holds no
        // membership row.
        EXPECT_EQ(find_channel(*others, room).has_value(), !c.is_private) << c.label;
        EXPECT_EQ(audit("channel_update").size(), updates) << c.label;
    }

    // Clears the relists the other members got from the accepted updates.
    drain_all({&bob, &carol, &eve});

    struct Refusal {
        Member* who;
        ChannelUpdateRequest request;
        const char* message;
    };
    auto named = [&](uint32_t channel, const std::string& name) {
        ChannelUpdateRequest r = keep;
        r.channel_id = channel;
        r.name = name;
        return r;
    };
    // Bob lacks the permission, and 999 is no channel. 33 characters is one over the 32 limit. The
    // dot is not an allowed character.
    const Refusal refusals[] = {
        {&bob, keep, "You don't have permission to manage channels"},
        {&dana, named(999, ""), "Channel does not exist"},
        {&dana, named(room, std::string(33, 'n')), "Channel name must be 1-32 characters"},
        {&dana, named(room, "bad.name"), "Channel name can only contain letters, numbers, spaces, - and _"},
    };
    for (const Refusal& r : refusals) {
        send(*r.who, MessageType::ChannelUpdateRequest, r.request);
        Received got = drain(*r.who);
        auto answer = got.one<ChannelUpdateResponse>(MessageType::ChannelUpdateResponse);
        ASSERT_TRUE(answer) << r.message;
        EXPECT_FALSE(answer->success);
        EXPECT_EQ(answer->message, r.message);
        // A refused update relists nothing.
        EXPECT_EQ(got.count(MessageType::ChannelListResponse), 0u) << r.message;
    }
    // The audit count is unchanged, so refusals leave no audit rows.
    EXPECT_EQ(audit("channel_update").size(), updates);
    // The refusals did not touch the name set by the rename row.
    EXPECT_EQ(find_channel(list_of(bob), room)->name, "new room");
}

TEST_F(ChannelRequestsE2E, AnEncryptedChannelMadePublicIsListedButStillClosed) {
    const uint32_t hidden = create(alice, "hidden", true, {bob.id}, {{5}});
    ASSERT_NE(hidden, 0u);
    // Dana makes the encrypted channel public. The drain that follows clears every member's
    // relists.
    send(dana, MessageType::ChannelUpdateRequest, privacy_update(hidden, 0));
    drain_all({&dana, &alice, &bob, &carol, &eve});

    struct Sight {
        Member* who;
        Bytes key;
    };
    // Eve and carol hold no membership and now see the channel with no key. Bob still gets his key
    // {5}.
    for (const Sight& s : {Sight{&eve, {}}, Sight{&carol, {}}, Sight{&bob, {5}}}) {
        auto c = find_channel(list_of(*s.who), hidden);
        ASSERT_TRUE(c) << s.who->name;
        EXPECT_FALSE(c->is_private);
        EXPECT_TRUE(c->is_encrypted);
        EXPECT_EQ(c->encrypted_key, s.key) << s.who->name;
    }
    // Joining and the key listing still need membership, administrators included.
    for (Member* m : {&eve, &dana}) {
        send(*m, MessageType::ChannelJoin, ChannelJoin{hidden});
        EXPECT_EQ(drain(*m).count(MessageType::ChannelUserJoined), 0u) << m->name;
        EXPECT_FALSE(key_holders(*m, hidden)) << m->name;
    }
    send(bob, MessageType::ChannelJoin, ChannelJoin{hidden});
    // Bob, a keyed member, can still join.
    EXPECT_EQ(drain(bob).count(MessageType::ChannelUserJoined), 1u);
}

TEST_F(ChannelRequestsE2E, OnlyTheTwoSeedChannelsCannotBeDeleted) {
    const uint32_t doomed = create(alice, "doomed");
    ASSERT_NE(doomed, 0u);
    struct Case {
        Member* who;
        uint32_t channel;
        bool ok;
        const char* message;
    };
    // Deleting channel 999, which does not exist, still succeeds and is audited. The two seed
    // channels are refused even for the administrator.
    const Case cases[] = {
        {&bob, doomed, false, "You don't have permission to delete channels"},
        {&dana, 1, false, "Cannot delete this channel"},
        {&dana, 2, false, "Cannot delete this channel"},
        {&dana, 999, true, ""},
        {&dana, doomed, true, ""},
    };
    for (const Case& c : cases) {
        send(*c.who, MessageType::ChannelDeleteRequest, ChannelDeleteRequest{c.channel});
        auto got = drain(*c.who).one<ChannelDeleteResponse>(MessageType::ChannelDeleteResponse);
        ASSERT_TRUE(got) << c.channel;
        EXPECT_EQ(got->success, c.ok) << c.channel;
        // The channel id is echoed in refusals too.
        EXPECT_EQ(got->channel_id, c.channel);
        EXPECT_EQ(got->message, c.message) << c.channel;
    }
    EXPECT_EQ(drain(alice).count(MessageType::ChannelListResponse), 0u) << "others learn at their next list";
    auto list = list_of(alice);
    EXPECT_FALSE(find_channel(list, doomed));
    EXPECT_TRUE(find_channel(list, 1) && find_channel(list, 2));
    auto rows = audit("channel_delete");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].target_id, doomed);
    // Audit rows come newest first: doomed was deleted after 999.
    EXPECT_EQ(rows[1].target_id, 999u);
}

TEST_F(ChannelRequestsE2E, JoiningIsRateLimitedAfterTheAlreadyJoinedCheck) {
    std::vector<uint32_t> rooms;
    for (const char* name : {"r1", "r2", "r3", "r4", "r5"}) rooms.push_back(create(alice, name));
    ASSERT_EQ(std::count(rooms.begin(), rooms.end(), 0u), 0);
    // Clears the relists bob got from the five creations.
    drain(bob);

    // The repeated join is dropped before the limiter: five tokens for five
    // channels, then the burst is spent.
    for (uint32_t id : {2u, 2u, rooms[0], rooms[1], rooms[2], rooms[3], rooms[4]})
        send(bob, MessageType::ChannelJoin, ChannelJoin{id});
    std::vector<uint32_t> joined;
    for (const ChannelUserEvent& e : drain(bob).all<ChannelUserEvent>(MessageType::ChannelUserJoined)) {
        EXPECT_EQ(e.user_id, bob.id);
        EXPECT_EQ(e.username, "bob");
        joined.push_back(e.channel_id);
    }
    // Seven sends include channel 2 twice. Channel 2 appears once, and rooms[4] is the one that
    // runs out of tokens and gets no event.
    EXPECT_EQ(joined, (std::vector<uint32_t>{2, rooms[0], rooms[1], rooms[2], rooms[3]}));

    // Leaving a channel never joined still tells the channel; the leaver hears nothing.
    send(carol, MessageType::ChannelLeave, ChannelLeave{rooms[0]});
    EXPECT_EQ(drain(carol).count(MessageType::ChannelUserLeft), 0u);
    // Bob, a member of rooms[0], is told of carol leaving it.
    auto left = drain(bob).all<ChannelUserEvent>(MessageType::ChannelUserLeft);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].channel_id, rooms[0]);
    EXPECT_EQ(left[0].user_id, carol.id);
}

TEST_F(ChannelRequestsE2E, AdministratorsJoinPrivateChannelsWithoutMembership) {
    const uint32_t priv = create(alice, "priv");
    ASSERT_NE(priv, 0u);
    // The channel is made private. It has no membership rows, since alice as creator of a plain
    // channel gets none.
    send(dana, MessageType::ChannelUpdateRequest, privacy_update(priv, 1));
    drain_all({&dana, &alice, &bob, &carol, &eve});

    // Dana is an administrator and joins without a membership row.
    send(dana, MessageType::ChannelJoin, ChannelJoin{priv});
    auto joined = drain(dana).all<ChannelUserEvent>(MessageType::ChannelUserJoined);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].user_id, dana.id);
    send(eve, MessageType::ChannelJoin, ChannelJoin{priv});
    EXPECT_EQ(drain(eve).count(MessageType::ChannelUserJoined), 0u);
    // Eve's refused join was not announced to dana in the channel either.
    EXPECT_EQ(drain(dana).count(MessageType::ChannelUserJoined), 0u);
    // Eve does not even see the private channel listed.
    EXPECT_FALSE(find_channel(list_of(eve), priv));
}

TEST_F(ChannelRequestsE2E, ARemovedMemberHearsNothingOfTheChannelUntilJoiningAgain) {
    struct Case {
        Member* who;
        uint32_t channel;
        uint32_t user;
        const char* message;
    };
    // Bob lacks the permission, dana targets herself, and 999 is no channel.
    const Case refusals[] = {
        {&bob, 1, carol.id, "You need the Remove from Channel permission"},
        {&dana, 1, dana.id, "You cannot remove yourself"},
        {&dana, 999, carol.id, "Channel not found"},
    };
    for (const Case& c : refusals) {
        send(*c.who, MessageType::ChannelRemoveUserRequest, ChannelRemoveUserRequest{c.channel, c.user});
        auto got = drain(*c.who).one<ChannelRemoveUserResponse>(MessageType::ChannelRemoveUserResponse);
        ASSERT_TRUE(got) << c.message;
        EXPECT_FALSE(got->success);
        EXPECT_EQ(got->message, c.message);
    }

    send(dana, MessageType::ChannelRemoveUserRequest, ChannelRemoveUserRequest{1, carol.id});
    auto done = drain(dana);
    auto answer = done.one<ChannelRemoveUserResponse>(MessageType::ChannelRemoveUserResponse);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success);
    EXPECT_EQ(answer->message, "");
    // The remover receives the ChannelUserLeft notice for carol, and carol receives none.
    auto told = done.all<ChannelUserEvent>(MessageType::ChannelUserLeft);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].user_id, carol.id);
    EXPECT_EQ(told[0].username, "carol");
    EXPECT_EQ(drain(carol).count(MessageType::ChannelUserLeft), 0u);

    // Channel-1 traffic: eve leaving and coming back.
    auto bounce = [&] {
        send(eve, MessageType::ChannelLeave, ChannelLeave{1});
        send(eve, MessageType::ChannelJoin, ChannelJoin{1});
        drain(eve);
    };
    bounce();
    // Bob is still in channel 1 and hears eve rejoin.
    EXPECT_EQ(drain(bob).count(MessageType::ChannelUserJoined), 1u);
    Received removed = drain(carol);
    EXPECT_EQ(removed.count(MessageType::ChannelUserLeft) + removed.count(MessageType::ChannelUserJoined), 0u)
        << "removed from channel 1";

    send(carol, MessageType::ChannelJoin, ChannelJoin{1});
    EXPECT_EQ(drain(carol).count(MessageType::ChannelUserJoined), 1u);
    bounce();
    Received back = drain(carol);
    // Once rejoined, carol hears both halves of the bounce again.
    EXPECT_EQ(back.count(MessageType::ChannelUserLeft), 1u);
    EXPECT_EQ(back.count(MessageType::ChannelUserJoined), 1u);

    // A single audit row, whose target_id is the channel and whose target_name is the removed
    // user's name.
    auto rows = audit("channel_remove_user");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].target_id, 1u);
    EXPECT_EQ(rows[0].target_name, "carol");
}

}  // namespace
}  // namespace orvane::test
