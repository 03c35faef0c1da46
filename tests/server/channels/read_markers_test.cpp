// Read markers over real sessions: the request goes through dispatch (so the
// route's permission mask applies), and every session of interest is read up
// to a heartbeat answer to see who heard of the change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/read_marker_store.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

enum class Kind { Public, Private, Encrypted, Hybrid };

class ReadMarkerTest : public LiveServer {
public:
    // Hybrid becomes a ChannelType::Hybrid channel and every other kind a Text channel. Only
    // Private sets the third argument of LiveServer::channel, and only Encrypted sets the fourth.
    uint32_t channel(const std::string& name, Kind kind) {
        const ChannelType type = kind == Kind::Hybrid ? ChannelType::Hybrid : ChannelType::Text;
        return LiveServer::channel(name, type, kind == Kind::Private, kind == Kind::Encrypted);
    }
    // Stores n messages by the given author straight through the message store and returns their
    // ids in posting order. A Case index i refers to ids[i].
    std::vector<uint64_t> post(uint32_t channel_id, int n, uint32_t author) {
        std::vector<uint64_t> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back(server.messages->store_message(channel_id, author, "m", now_ms(), 0, 0, 0, ""));
        return ids;
    }
    // A logged-in session of `name` from its own address (each address has a
    // session cap).
    Peer device(const std::string& name, const std::string& source) {
        Peer p = connect(source);
        // With no session, login is skipped and the caller's ASSERT on p.session stops the case.
        if (p.session) log_in(p.session->id, account(name), name);
        return p;
    }
    // The ChannelReadMarkerUpdated frames a client got before its heartbeat answer.
    std::vector<ChannelReadMarkerUpdated> echoes(TestClient& c) {
        std::vector<ChannelReadMarkerUpdated> out;
        // frames_before_pong reads up to the heartbeat answer, so each call consumes what arrived
        // so far and a second call sees only later frames.
        for (const Frame& f : frames_before_pong(c))
            if (f.type == static_cast<uint16_t>(MessageType::ChannelReadMarkerUpdated))
                out.push_back(decode<ChannelReadMarkerUpdated>(f));
        return out;
    }
};

// An index into the channel's messages; BEYOND asks past the newest, NONE is marker 0.
constexpr int BEYOND = -2;
constexpr int NONE = -1;

// One row of the table. stored_before is written straight into the store before the request.
// stored_after is the marker expected afterwards, and echoed says whether the member's other
// device hears exactly one update. standing adds channel membership or a role before the request.
struct Case {
    const char* name;
    Kind kind;
    int messages;
    int stored_before;  // index or NONE
    int requested;      // index or BEYOND
    bool allow_backwards;
    int stored_after;   // index or NONE
    bool echoed;
    enum Standing { Plain, Member, Admin } standing = Plain;
};

// The table shows the marker only moving forward unless allow_backwards is set. An asked id past
// the newest lands on the newest one: with 3 messages, BEYOND stores ids[2]. An empty channel
// leaves 0. An unchanged marker is never echoed. A private channel needs membership or the role
// given to Admin. An encrypted channel keeps 0 even for a member.
TEST_F(ReadMarkerTest, MarkReadTable) {
    const std::vector<Case> cases = {
        {"beyond the newest", Kind::Public, 3, NONE, BEYOND, false, 2, true},
        {"no messages", Kind::Public, 0, NONE, BEYOND, false, NONE, false},
        {"forward", Kind::Public, 3, 0, 1, false, 1, true},
        {"backwards without the flag", Kind::Public, 3, 2, 0, false, 2, false},
        {"backwards with the flag", Kind::Public, 3, 2, 0, true, 0, true},
        {"repeat", Kind::Public, 3, 1, 1, false, 1, false},
        {"repeat with the flag", Kind::Public, 3, 1, 1, true, 1, false},
        {"private, not a member", Kind::Private, 2, NONE, 1, false, NONE, false},
        {"private, member", Kind::Private, 2, NONE, 1, false, 1, true, Case::Member},
        {"private, administrator", Kind::Private, 2, NONE, 1, false, 1, true, Case::Admin},
        {"encrypted, member", Kind::Encrypted, 2, NONE, 1, false, NONE, false, Case::Member},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own user, address and channel, so no marker, membership or session
        // cap carries over from an earlier case.
        const std::string name = "ann" + std::to_string(++n);
        const std::string source = "127.0.1." + std::to_string(n);
        Peer asking = device(name, source);
        Peer other = device(name, source);  // the same member's second device
        Peer bystander = device("bob" + std::to_string(n), source);
        ASSERT_TRUE(asking.session && other.session && bystander.session);
        const uint32_t user = asking.session->user_id;
        const uint32_t ch = channel("ch" + std::to_string(n), c.kind);
        if (c.standing == Case::Member) {
            ASSERT_TRUE(server.channels->add_channel_member(ch, user));
        }
        if (c.standing == Case::Admin) {
            ASSERT_TRUE(server.roles->assign_role(user, 2, 0));
        }
        // The bystander joins the channel but is another user. It must hear nothing, so echoes go
        // by user and not by channel.
        server.channels->session_join(*bystander.session, ch);
        server.channels->session_leave_all(*other.session);  // echoes reach every device, joined or not
        const std::vector<uint64_t> ids = post(ch, c.messages, bystander.session->user_id);
        // NONE maps to marker 0 and BEYOND to 1000000, far above the few ids posted here.
        auto id_at = [&](int i) -> uint64_t { return i == NONE ? 0 : i == BEYOND ? 1000000 : ids[i]; };
        if (c.stored_before != NONE) {
            ASSERT_TRUE(channels::store_read_marker(*server.db, user, ch, id_at(c.stored_before), 1));
        }

        ASSERT_TRUE(send_record(*asking.client, MessageType::ChannelMarkRead,
                                ChannelMarkRead{ch, id_at(c.requested), c.allow_backwards}));
        EXPECT_TRUE(echoes(*asking.client).empty());  // never the requesting device

        EXPECT_EQ(channels::read_marker(*server.db, user, ch), id_at(c.stored_after));
        const std::vector<ChannelReadMarkerUpdated> heard = echoes(*other.client);
        // ASSERT rather than EXPECT, so heard[0] is only read when exactly one update came.
        ASSERT_EQ(heard.size(), c.echoed ? 1u : 0u);
        if (c.echoed) {
            EXPECT_EQ(heard[0].channel_id, ch);
            EXPECT_EQ(heard[0].last_read_message_id, id_at(c.stored_after));
        }
        EXPECT_TRUE(echoes(*bystander.client).empty());
    }
}

TEST_F(ReadMarkerTest, WithoutReadHistoryNothingMoves) {
    Peer asking = member("ann");
    Peer other = member("ann");
    ASSERT_TRUE(asking.session && other.session);
    // Channel 1 is the channel the later sync test lists first.
    const std::vector<uint64_t> ids = post(1, 2, asking.session->user_id);
    // Clears bit 19 of role 1's permissions. load_from_db is needed so the role manager sees the
    // change before the request is dispatched.
    exec("UPDATE roles SET permissions = permissions & ~(1 << 19) WHERE id = 1");  // READ_HISTORY
    ASSERT_TRUE(server.roles->load_from_db());

    ASSERT_TRUE(send_record(*asking.client, MessageType::ChannelMarkRead, ChannelMarkRead{1, ids[1], false}));
    EXPECT_TRUE(echoes(*asking.client).empty());
    EXPECT_TRUE(echoes(*other.client).empty());
    EXPECT_EQ(channels::read_marker(*server.db, asking.session->user_id, 1), 0u);
}

// The login sync lists only text channels the user may see. Each entry carries the stored marker
// and the count of messages after it. Hybrid and a private channel the user is not in are left
// out.
TEST_F(ReadMarkerTest, LoginSyncListsVisibleTextChannels) {
    Peer ann = member("ann");
    ASSERT_TRUE(ann.session);
    const uint32_t user = ann.session->user_id;
    const uint32_t hybrid = channel("hybrid", Kind::Hybrid);
    const uint32_t hidden = channel("hidden", Kind::Private);
    const uint32_t mine = channel("mine", Kind::Private);
    ASSERT_TRUE(server.channels->add_channel_member(mine, user));
    post(hybrid, 3, user);
    post(hidden, 3, user);

    const std::vector<uint64_t> general = post(1, 8, user);
    ASSERT_TRUE(channels::store_read_marker(*server.db, user, 1, general[1], 1));
    // Of the eight posts, general[2] to general[7] come after the marker. Deleting general[4]
    // leaves 5 unread, as checked below.
    ASSERT_TRUE(server.messages->delete_message(general[4], now_ms()));  // six after the marker, one deleted
    post(mine, 2, user);

    server.send_channel_read_markers_sync(*ann.session);
    const auto sync = next_record<ChannelReadMarkersSync>(*ann.client, MessageType::ChannelReadMarkersSync);
    std::vector<uint32_t> listed;
    for (const ChannelReadMarkerEntry& e : sync.markers) listed.push_back(e.channel_id);
    EXPECT_EQ(listed, (std::vector<uint32_t>{1, mine}));  // not voice-general, hybrid or hidden
    ASSERT_EQ(sync.markers.size(), 2u);
    EXPECT_EQ(sync.markers[0].last_read_message_id, general[1]);
    EXPECT_EQ(sync.markers[0].unread_count, 5u);
    // "mine" has no stored marker, so it reports 0 and both of its posts count as unread.
    EXPECT_EQ(sync.markers[1].last_read_message_id, 0u);
    EXPECT_EQ(sync.markers[1].unread_count, 2u);
}

}  // namespace
}  // namespace orvane::server::test
