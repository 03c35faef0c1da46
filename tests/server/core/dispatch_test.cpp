// Dispatch through the real transport: the first-frame version check, the
// login gate and its rate limits, approval, permission masks and heartbeats.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/clock.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/channel_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/core/rate_limiter.h"
#include "server/net/visitor_limits.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// Fixture adding a barrier that works before login. The unauthenticated heartbeat in the next test
// is dropped, so frames_before_pong cannot be used until a session is logged in; a registration
// request refused by the rate limiter is answered instead.
class Dispatch : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        // Every registration is refused at once: a pre-login request that
        // always answers, so the frames before it are known to be handled.
        server.rate_limiter->set_config(Rate::Register, {0, 0});
    }

    // Sends an empty registration request with `protocol` in its frame header and collects every
    // frame until the registration answer. Each await_frame also runs one server pass, so the
    // earlier frames have been handled once the answer arrives. It checks that the answer is the
    // rate refusal and returns the frames that came before it.
    std::vector<Frame> frames_before_register_refusal(TestClient& c, uint16_t protocol = PROTOCOL_VERSION) {
        BinaryWriter w;
        serialize(w, AuthRegisterRequest{});
        EXPECT_TRUE(c.send_frame(static_cast<uint16_t>(MessageType::AuthRegisterRequest), w, protocol));
        std::vector<Frame> before;
        // await_frame yields nothing after waiting 5000 ms, which ends the loop and falls through
        // to the failure below.
        while (auto f = c.await_frame(5000)) {
            if (f->type == static_cast<uint16_t>(MessageType::AuthRegisterResponse)) {
                AuthRegisterResponse r;
                BinaryReader rd = f->reader();
                EXPECT_TRUE(deserialize(rd, r));
                EXPECT_FALSE(r.success);
                EXPECT_EQ(r.message, "Too many registration attempts. Please wait.");
                return before;
            }
            before.push_back(*f);
        }
        ADD_FAILURE() << "no registration answer";
        return before;
    }
};

// Only the low byte of the first frame's version is compared, and later frames are not checked at
// all. A first frame carrying 5 gets a VersionMismatch notice and is then closed.
TEST_F(Dispatch, VersionIsCheckedOnTheFirstFrameOnlyAndOnlyItsLowByte) {
    {
        SCOPED_TRACE("0x0106 passes; a later frame with 5 is dispatched");
        Peer p = connect();
        ASSERT_TRUE(p.session);
        // An empty result means nothing came before the refusal: no mismatch notice, so the
        // request was dispatched. With 0x0106 the session records 6, its low byte.
        EXPECT_TRUE(frames_before_register_refusal(*p.client, 0x0106).empty());
        // The second frame carries 5, but the first frame has already passed the check, so it is
        // dispatched like the first.
        EXPECT_TRUE(frames_before_register_refusal(*p.client, 5).empty());
        EXPECT_EQ(p.session->client_version, 6);
    }
    {
        SCOPED_TRACE("5 first: notice, then the connection closes");
        Peer p = connect();
        ASSERT_TRUE(p.session);
        // The heartbeat is the connection's first frame, so its 5 is what gets judged.
        ASSERT_TRUE(send_empty(*p.client, MessageType::HeartbeatPing, 5));
        auto f = p.client->await_frame(5000);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->type, static_cast<uint16_t>(MessageType::VersionMismatch));
        VersionMismatch m;
        BinaryReader r = f->reader();
        ASSERT_TRUE(deserialize(r, m));
        EXPECT_EQ(m.server_version, 6);
        EXPECT_EQ(m.client_version, 5);
        EXPECT_EQ(m.message, "Protocol version mismatch. Please update your client.");
        EXPECT_TRUE(p.client->await_close(5000));
    }
}

// Before login, three channel-list requests and a heartbeat are all dropped without an answer,
// while registration still passes. The drops are counted one by one (4), but the stderr line
// appears only once, and the connection stays open.
TEST_F(Dispatch, BeforeLoginOnlyTheFourEntryTypesPassAndDropsAreLoggedOnce) {
    Peer p = connect();
    ASSERT_TRUE(p.session);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send_empty(*p.client, MessageType::ChannelListRequest));
    ASSERT_TRUE(send_empty(*p.client, MessageType::HeartbeatPing));
    const std::vector<Frame> before = frames_before_register_refusal(*p.client);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(before.empty());
    const std::string line = "[Server] Unauthenticated message from session #" + std::to_string(p.session->id) + "\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The first and last match being at the same position means the line occurs exactly once.
    EXPECT_EQ(err.find(line), err.rfind(line)) << "logged more than once";
    EXPECT_EQ(p.session->unauthenticated_dropped, 4u);
    EXPECT_TRUE(p.client->is_connected());
}

// Five logins from one address under five different names pass; the sixth gets the rate refusal.
// One name tried from seven fresh addresses is never refused.
TEST_F(Dispatch, LoginAttemptsAreLimitedByAddress) {
    // Returns the error of the first login answer that arrives ahead of the registration barrier,
    // or nullopt when no login answer comes before it. The expected refusals come back in that
    // window.
    auto refusal_of = [&](TestClient& c, const std::string& name) -> std::optional<std::string> {
        BinaryWriter w;
        serialize(w, AuthLoginRequest{name, "cred", "", ""});
        c.send_frame(static_cast<uint16_t>(MessageType::AuthLoginRequest), w);
        const std::vector<Frame> before = frames_before_register_refusal(c);
        for (const Frame& f : before) {
            AuthLoginResponse r;
            BinaryReader rd = f.reader();
            // The reader is built for every frame, but deserialize runs only for frames whose type
            // is the login answer, because the && stops early.
            if (f.type == static_cast<uint16_t>(MessageType::AuthLoginResponse) && deserialize(rd, r)) return r.error;
        }
        return std::nullopt;
    };
    {
        SCOPED_TRACE("one address, five names: the sixth attempt is refused");
        Peer p = connect();
        ASSERT_TRUE(p.session);
        // The connection uses the default local source, so every attempt counts against one
        // address.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(refusal_of(*p.client, "name" + std::to_string(i)), std::nullopt);
        EXPECT_EQ(refusal_of(*p.client, "name5"), "Too many login attempts. Please wait.");
    }
    {
        // The name's own limit is spent only by addresses that failed for it
        // (the login handler's tests cover that side).
        SCOPED_TRACE("one name from seven addresses without failures: none is refused");
        for (int i = 2; i <= 8; ++i) {
            Peer p = connect("127.0.0." + std::to_string(i));
            ASSERT_TRUE(p.session);
            EXPECT_EQ(refusal_of(*p.client, "carol"), std::nullopt);
        }
    }
}

// Once logged in, the login, registration and two-factor types sent as empty frames get no answer
// and nothing is logged for them. The type 0x0101 has no route: it is logged once but counted for
// both frames.
TEST_F(Dispatch, AfterLoginEntryTypesAreIgnoredAndUnknownTypesLogged) {
    Peer p = member("dora");
    ASSERT_TRUE(p.session);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(send_empty(*p.client, MessageType::AuthLoginRequest));
    ASSERT_TRUE(send_empty(*p.client, MessageType::AuthRegisterRequest));
    ASSERT_TRUE(send_empty(*p.client, MessageType::Auth2faVerify));
    ASSERT_TRUE(p.client->send_frame(0x0101, BinaryWriter{}));
    ASSERT_TRUE(p.client->send_frame(0x0101, BinaryWriter{}));
    // The heartbeat barrier works here because the session is authenticated.
    const std::vector<Frame> before = frames_before_pong(*p.client);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(before.empty());
    const std::string line =
        "[Server] Unknown message type 0x0101 from session #" + std::to_string(p.session->id) + "\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line));
    EXPECT_EQ(p.session->unknown_type_dropped, 2u);
}

// A pending member gets no answer to a channel-list request, though its heartbeat barrier is
// answered. Clearing the flag on the live session is enough for the same request to bring exactly
// one channel-list response.
TEST_F(Dispatch, MemberAwaitingApprovalGetsOnlyHeartbeatAnswers) {
    Peer p = member("erin", /*pending=*/true);
    ASSERT_TRUE(p.session);
    ASSERT_TRUE(send_empty(*p.client, MessageType::ChannelListRequest));
    EXPECT_TRUE(frames_before_pong(*p.client).empty());

    // The flag is changed only on the in-memory session, not in the users table; dispatch follows
    // the session.
    p.session->pending_approval = false;
    ASSERT_TRUE(send_empty(*p.client, MessageType::ChannelListRequest));
    EXPECT_EQ(types_of(frames_before_pong(*p.client)),
              std::vector<uint16_t>{static_cast<uint16_t>(MessageType::ChannelListResponse)});
}

// Asks route_allows directly. Approval comes first: a pending session passes only the heartbeat
// route, even as administrator. Past that, an unmasked route always runs, and a masked one runs
// for a role holding the bit or for the administrator.
TEST_F(Dispatch, ApprovalAndPermissionDecideWhetherARouteRuns) {
    Peer plain = member("fred");
    Peer admin = member("gina");
    ASSERT_TRUE(plain.session && admin.session);
    ASSERT_TRUE(server.roles->assign_role(admin.session->user_id, ADMIN_ROLE_ID, 0));
    // @everyone holds no history right here, so only the administrator passes.
    RoleDescriptor everyone;
    for (const RoleDescriptor& r : server.roles->get_all_roles())
        if (r.id == EVERYONE_ROLE_ID) everyone = r;
    // Only READ_HISTORY is cleared from @everyone's mask; its name and color are written back
    // unchanged.
    ASSERT_TRUE(server.roles->update_role(EVERYONE_ROLE_ID, everyone.name, everyone.permissions & ~READ_HISTORY,
                                          everyone.color));
    // Route references are looked up by message type; at() throws if a type has no entry.
    const auto& routes = OrvaneServer::routes();
    const auto& heartbeat = routes.at(MessageType::HeartbeatPing);
    const auto& history = routes.at(MessageType::TextMessageHistoryRequest);
    const auto& channel_list = routes.at(MessageType::ChannelListRequest);
    struct Case {
        const char* name;
        ClientSession* session;
        bool pending;
        const OrvaneServer::Route* route;
        bool runs;
    };
    const Case cases[] = {
        {"member, no mask", plain.session, false, &channel_list, true},
        {"member without the bit", plain.session, false, &history, false},
        {"administrator without the bit", admin.session, false, &history, true},
        {"pending, no mask", plain.session, true, &channel_list, false},
        {"pending administrator, masked", admin.session, true, &history, false},
        {"pending, heartbeat", plain.session, true, &heartbeat, true},
    };
    // Every case sets the pending flag before asking, so results do not depend on which case ran
    // earlier on the same shared session.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.session->pending_approval = c.pending;
        EXPECT_EQ(server.route_allows(*c.session, *c.route), c.runs);
    }
}

// A four-byte ping does not decode, so it gets no pong and leaves last_heartbeat alone. A full
// ping is echoed with its client time, even a negative one, next to a server time taken no earlier
// than the send.
TEST_F(Dispatch, HeartbeatEchoesThePingAndRefreshesOnlyWhenItDecodes) {
    Peer p = member("hank");
    ASSERT_TRUE(p.session);
    // 5 is far below any real now_ms value, so any refresh would show up as a change.
    p.session->last_heartbeat = 5;
    BinaryWriter short_ping;
    short_ping.write_u32(77);
    ASSERT_TRUE(p.client->send_frame(static_cast<uint16_t>(MessageType::HeartbeatPing), short_ping));
    ASSERT_TRUE(p.client->send_frame(0x0101, BinaryWriter{}));  // a frame after it, to know it was handled
    // Empty means the short ping produced no pong; only the barrier's own ping was answered.
    EXPECT_TRUE(frames_before_pong(*p.client).empty());
    // The pong of the barrier itself refreshed it; check the short ping alone.
    p.session->last_heartbeat = 5;
    std::vector<uint8_t> payload = short_ping.data();
    // Called directly, so no other ping in the same pass can refresh the timestamp.
    server.dispatch_message(*p.session, MessageType::HeartbeatPing, payload);
    EXPECT_EQ(p.session->last_heartbeat, 5);

    // Taken before sending, so both the pong's server time and the refreshed heartbeat must be at
    // or after it.
    const int64_t before = now_ms();
    BinaryWriter w;
    serialize(w, HeartbeatPing{-123456789});
    ASSERT_TRUE(p.client->send_frame(static_cast<uint16_t>(MessageType::HeartbeatPing), w));
    auto f = p.client->await_frame(5000, static_cast<uint16_t>(MessageType::HeartbeatPong));
    ASSERT_TRUE(f);
    HeartbeatPong pong;
    BinaryReader r = f->reader();
    ASSERT_TRUE(deserialize(r, pong));
    EXPECT_EQ(pong.client_time, -123456789);
    EXPECT_GE(pong.server_time, before);
    EXPECT_GE(p.session->last_heartbeat, before);
}

// `record`'s bytes padded with zeros to `size` (trailing bytes are ignored).
template <class R>
BinaryWriter padded(const R& record, size_t size) {
    BinaryWriter w;
    serialize(w, record);
    EXPECT_LE(w.size(), size);
    // std::min keeps the unsigned subtraction from wrapping when the record is already larger than
    // `size`; the EXPECT_LE above reports that case. A 9-byte record padded to 16 gets 7 zero
    // bytes.
    std::vector<uint8_t> pad(size - std::min(size, w.size()), 0);
    w.write_raw(pad.data(), pad.size());
    return w;
}

// A frame one byte over its route's max_payload is dropped without decoding and without an answer,
// while the session stays connected. Both drops, a ping and a post, produce a single "dropped"
// line, since they fall in one logging interval.
TEST_F(Dispatch, FrameOverItsTypesBoundIsDroppedUndecodedAndTheSessionStays) {
    Peer p = member("iris");
    ASSERT_TRUE(p.session);
    // Joining the channel makes the post's broadcast come back to the sender, which is how an
    // accepted post is seen.
    server.channels->session_join(*p.session, GENERAL_CHANNEL_ID);
    const uint32_t heartbeat_max = OrvaneServer::routes().at(MessageType::HeartbeatPing).max_payload;
    const uint32_t post_max = OrvaneServer::routes().at(MessageType::TextMessageSend).max_payload;
    // The largest plain post the rules accept, to be padded to the bound.
    TextMessageSend post;
    post.channel_id = GENERAL_CHANNEL_ID;
    post.content.assign(POST_TEXT_MAX_BYTES, 'p');
    const std::string s(EMBED_STRING_MAX_BYTES, 'e');
    post.embeds.assign(POST_EMBEDS_MAX, MessageEmbed{s, s, 1, s, s, std::vector<EmbedField>(EMBED_FIELDS_MAX, {s, s, true})});

    struct Case {
        const char* name;
        MessageType type;
        BinaryWriter payload;
        MessageType answer;
        bool answered;
    };
    const Case cases[] = {
        {"ping at its bound", MessageType::HeartbeatPing, padded(HeartbeatPing{1}, heartbeat_max),
         MessageType::HeartbeatPong, true},
        {"ping one byte over", MessageType::HeartbeatPing, padded(HeartbeatPing{1}, heartbeat_max + 1),
         MessageType::HeartbeatPong, false},
        {"post at its bound", MessageType::TextMessageSend, padded(post, post_max), MessageType::TextMessageBroadcast,
         true},
        {"post one byte over", MessageType::TextMessageSend, padded(post, post_max + 1),
         MessageType::TextMessageBroadcast, false},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(p.client->send_frame(static_cast<uint16_t>(c.type), c.payload));
        const std::vector<uint16_t> got = types_of(frames_before_pong(*p.client));
        // Exactly one answer of the expected type when the frame fits, none when it is over; other
        // frames in the window are ignored.
        EXPECT_EQ(std::count(got.begin(), got.end(), static_cast<uint16_t>(c.answer)), c.answered ? 1 : 0);
        EXPECT_TRUE(p.client->is_connected());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the prefix is matched, since the rest of the line names the dropped type.
    const std::string line = "[Server] Session #" + std::to_string(p.session->id) + ": dropped a 0x";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << "logged once per interval";
}

// Before login, a registration frame padded to REGISTER_REQUEST_MAX still gets the usual refusal,
// because the fixture sets the registration rate to zero. One byte more is dropped silently, and
// the connection stays open either way.
TEST_F(Dispatch, EntryTypesBeforeLoginHaveTheirBounds) {
    struct Case {
        const char* name;
        size_t size;
        bool answered;
    };
    const Case cases[] = {
        {"registration at its bound", REGISTER_REQUEST_MAX, true},
        {"registration one byte over", REGISTER_REQUEST_MAX + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer p = connect();
        ASSERT_TRUE(p.session);
        ASSERT_TRUE(p.client->send_frame(static_cast<uint16_t>(MessageType::AuthRegisterRequest),
                                         padded(AuthRegisterRequest{}, c.size)));
        // The status probe answers after the padded request's refusal, if any.
        ASSERT_TRUE(send_empty(*p.client, MessageType::ServerStatusRequest));
        int refusals = 0;
        bool probed = false;
        while (auto f = p.client->await_frame(5000)) {
            if (f->type == static_cast<uint16_t>(MessageType::AuthRegisterResponse)) ++refusals;
            // The assignment records whether this frame is the status answer, and the loop stops
            // on it.
            if ((probed = f->type == static_cast<uint16_t>(MessageType::ServerStatusResponse))) break;
        }
        EXPECT_TRUE(probed);
        EXPECT_EQ(refusals, c.answered ? 1 : 0);
        EXPECT_TRUE(p.client->is_connected());
    }
}

}  // namespace
}  // namespace orvane::server::test
