// The message of the day, broadcasts (now and later), ownership transfer and
// channel overrides through their handlers: refusals, what everyone receives,
// the stored rows and a transfer whose write fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/server_settings_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "tests/support/live_server.h"

namespace orvane::test {
namespace {

// Handler tests with three members: the owner, an administrator who is not the owner, and a plain
// member.
class ServerMessages : public LiveServer {
protected:
    // The first administrator created is the server owner, which this asserts; drain_all then
    // removes the frames from setup.
    void SetUp() override {
        LiveServer::SetUp();
        owner = administrator("owner");
        ASSERT_TRUE(server.is_owner(owner.session->user_id));
        admin = administrator("admin");
        plain = member("plain");
        drain_all();
    }
    uint32_t id(const Peer& p) const { return p.session->user_id; }
    int64_t rows(const std::string& sql) { return scalar(*server.db, sql); }
    // Joins every audit row in id order as action|target_type|target_id|target_name|details, with
    // ';' between rows.
    std::string audit() {
        return text(*server.db, "SELECT group_concat(action || '|' || target_type || '|' || target_id || '|' || "
                                "target_name || '|' || details, ';') FROM (SELECT * FROM audit_log ORDER BY id)");
    }
    std::vector<std::string> notices(Peer& p) {
        std::vector<std::string> out;
        for (const auto& n : decode_all<ServerNotice>(frames_before_pong(*p.client), MessageType::ServerNotice))
            out.push_back(n.text);
        return out;
    }
    void broadcast(Peer& caller, const std::string& text, int64_t send_at) {
        call(&OrvaneServer::handle_server_broadcast, *caller.session, ServerBroadcastRequest{text, send_at});
    }
    OwnershipTransferResponse transfer(Peer& caller, uint32_t to) {
        call(&OrvaneServer::handle_ownership_transfer, *caller.session, OwnershipTransferRequest{to});
        // Returns the next OwnershipTransferResponse on the caller's connection; a refusal is read
        // from its message.
        return next_record<OwnershipTransferResponse>(*caller.client, MessageType::OwnershipTransferResponse);
    }
    ChannelPermOverrideSetResponse set_override(Peer& caller, uint32_t channel, uint32_t role, uint64_t allow,
                                                uint64_t deny) {
        call(&OrvaneServer::handle_channel_perm_override_set, *caller.session,
             ChannelPermOverrideSetRequest{channel, role, allow, deny});
        return next_record<ChannelPermOverrideSetResponse>(*caller.client,
                                                           MessageType::ChannelPermOverrideSetResponse);
    }

    Peer owner, admin, plain;
};

TEST_F(ServerMessages, TheMessageOfTheDayIsSetClearedAndSentToEveryone) {
    // With no message of the day stored, the get reply carries an empty string.
    server.handle_motd_get(*plain.session);
    EXPECT_EQ(next_record<MotdGetResponse>(*plain.client, MessageType::MotdGetResponse).motd, "");

    call(&OrvaneServer::handle_motd_set, *plain.session, MotdSetRequest{"nope"});
    const auto refused = next_record<MotdSetResponse>(*plain.client, MessageType::MotdSetResponse);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "Manage Server permission required");
    drain_all();

    const std::string long_text(5000, 'm');  // no length limit
    // The long text is set first and then cleared; each time, admin gets a set response and the
    // new text, and every other member gets the text too.
    for (const std::string& motd : {long_text, std::string()}) {
        call(&OrvaneServer::handle_motd_set, *admin.session, MotdSetRequest{motd});
        const auto frames = frames_before_pong(*admin.client);
        const auto set = decode_all<MotdSetResponse>(frames, MessageType::MotdSetResponse);
        ASSERT_EQ(set.size(), 1u);
        EXPECT_TRUE(set[0].success);
        EXPECT_EQ(decode_all<MotdGetResponse>(frames, MessageType::MotdGetResponse).at(0).motd, motd);
        for (Peer* p : {&owner, &plain}) {
            const auto told = decode_all<MotdGetResponse>(frames_before_pong(*p->client), MessageType::MotdGetResponse);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].motd, motd);
        }
    }
    // Cleared is stored empty, so a login gets nothing.
    server.send_motd(*plain.session);
    EXPECT_TRUE(frames_before_pong(*plain.client).empty());
    // A set and a clear each leave one audit row, told apart only by their details.
    EXPECT_EQ(audit(), "motd_update||0||Updated MOTD;motd_update||0||Cleared MOTD");
}

// Each of these refusals sends nothing and stores nothing.
TEST_F(ServerMessages, BroadcastsGoOutNowOrLaterAndRefusalsAreSilent) {
    const int64_t now = now_ms();
    broadcast(plain, "not an admin", 0);
    // 1025 characters is one over the limit; the 1024-character broadcast below is accepted.
    broadcast(admin, std::string(1025, 'x'), 0);
    broadcast(admin, "", 0);
    broadcast(admin, "past", now - 1000);
    // Eight days ahead, 8*24*3600*1000 = 691,200,000 ms, is too far to schedule.
    broadcast(admin, "too far", now + 8LL * 24 * 3600 * 1000);
    for (Peer* p : {&owner, &admin, &plain}) EXPECT_TRUE(frames_before_pong(*p->client).empty());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM scheduled_messages"), 0);

    const std::string full(1024, 'y');
    testing::internal::CaptureStdout();
    // A send_at of 0 sends at once: every member, the sender included, gets the text prefixed with
    // "[Broadcast] ".
    broadcast(admin, full, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    for (Peer* p : {&owner, &admin, &plain}) EXPECT_EQ(notices(*p), std::vector<std::string>{"[Broadcast] " + full});
    EXPECT_NE(out.find("[Admin] Broadcast from user " + std::to_string(id(admin)) + ": " + full + "\n"),
              std::string::npos);

    // One hour ahead is stored as a row with no channel; only the sender is told, and no one gets
    // the text yet.
    broadcast(admin, "later", now + 3600 * 1000);
    EXPECT_EQ(notices(admin), std::vector<std::string>{"[Broadcast scheduled]"});
    EXPECT_TRUE(notices(plain).empty());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM scheduled_messages WHERE channel_id IS NULL AND content = 'later'"), 1);
    EXPECT_EQ(audit(), "server_broadcast|server|0||" + full + ";schedule_broadcast|server|0||later");

    // A send_at of 1 is already past, so the sweep sends the row; settle lets the notices arrive
    // before they are read.
    exec("UPDATE scheduled_messages SET send_at = 1");
    server.sweep_scheduled_messages();
    settle();
    for (Peer* p : {&owner, &admin, &plain}) EXPECT_EQ(notices(*p), std::vector<std::string>{"[Broadcast] later"});
}

TEST_F(ServerMessages, OwnershipMovesOnceAndIsStored) {
    const auto refusal = [&](Peer& caller, uint32_t to) { return transfer(caller, to).message; };
    // The refusals are checked in turn: a caller who is not the owner, a transfer to oneself, and
    // an unknown user id.
    EXPECT_EQ(refusal(admin, id(plain)), "Only the server owner can transfer ownership");
    EXPECT_EQ(refusal(owner, id(owner)), "You are already the server owner");
    EXPECT_EQ(refusal(owner, 4242), "Target user not found");

    // A write that fails changes nothing, in memory or on disk.
    exec("CREATE TEMP TRIGGER no_owner BEFORE INSERT ON server_settings WHEN NEW.key = 'owner_user_id' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(refusal(owner, id(plain)), "Database error");
    EXPECT_TRUE(server.is_owner(id(owner)));
    EXPECT_FALSE(server::auth::is_administrator(server, id(plain)));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM user_roles WHERE role_id = 2 AND user_id = " + std::to_string(id(plain))), 0);
    exec("DROP TRIGGER no_owner");
    drain_all();

    testing::internal::CaptureStdout();
    // Once the write goes through, plain becomes owner and administrator, the owner id is stored,
    // and both members are sent their permissions once.
    const auto done = transfer(owner, id(plain));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(done.success) << done.message;
    EXPECT_TRUE(server.is_owner(id(plain)));
    EXPECT_TRUE(server::auth::is_administrator(server, id(plain)));
    EXPECT_EQ(text(*server.db, "SELECT value FROM server_settings WHERE key = 'owner_user_id'"),
              std::to_string(id(plain)));
    EXPECT_NE(out.find("[Server] Ownership transferred from owner (id=" + std::to_string(id(owner)) + ") to plain (id=" +
                       std::to_string(id(plain)) + ")\n"),
              std::string::npos)
        << out;
    for (Peer* p : {&owner, &plain})
        EXPECT_EQ(decode_all<MyPermissions>(frames_before_pong(*p->client), MessageType::MyPermissions).size(), 1u);
    // The former owner now gets the same refusal as any other member who is not the owner.
    EXPECT_EQ(refusal(owner, id(admin)), "Only the server owner can transfer ownership");
    // Only the successful transfer is audited; the refused and failed attempts left no row.
    EXPECT_EQ(audit(), "ownership_transfer|user|" + std::to_string(id(plain)) + "|plain|");
}

TEST_F(ServerMessages, AnOverrideChangesTheChannelMaskUntilCleared) {
    const uint32_t room = channel("room");
    // Checks whether plain can send messages in the room, which depends on the room's overrides.
    const auto mask = [&] { return server::auth::has_channel_right(server, id(plain), room, server::SEND_MESSAGES); };
    ASSERT_TRUE(mask());
    const auto refused = set_override(plain, room, 0, 0, server::SEND_MESSAGES);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "Administrator permission required");

    // Denying SEND_MESSAGES in the override takes that right away from plain in this room.
    EXPECT_TRUE(set_override(admin, room, 0, 0, server::SEND_MESSAGES).success);
    EXPECT_FALSE(mask());
    // A member without the right gets no reply at all to a list request.
    call(&OrvaneServer::handle_channel_perm_override_list, *plain.session, ChannelPermOverrideListRequest{room});
    EXPECT_TRUE(frames_before_pong(*plain.client).empty());
    call(&OrvaneServer::handle_channel_perm_override_list, *admin.session, ChannelPermOverrideListRequest{room});
    const auto listed =
        next_record<ChannelPermOverrideListResponse>(*admin.client, MessageType::ChannelPermOverrideListResponse);
    EXPECT_EQ(listed.channel_id, room);
    ASSERT_EQ(listed.overrides.size(), 1u);
    EXPECT_EQ(listed.overrides[0].deny, server::SEND_MESSAGES);

    // Setting allow and deny both to 0 clears the override: its row is deleted and the right comes
    // back; both the set and the clear are audited with the same text.
    EXPECT_TRUE(set_override(admin, room, 0, 0, 0).success);
    EXPECT_TRUE(mask());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM channel_permission_overrides"), 0);
    EXPECT_EQ(audit(), "channel_perm_override|channel|" + std::to_string(room) + "||role=0;channel_perm_override|channel|" +
                           std::to_string(room) + "||role=0");
}

}  // namespace
}  // namespace orvane::test
