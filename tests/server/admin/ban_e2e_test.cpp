// Bans against the real binary over TLS: a moderator made through role
// requests bans a member, who is thrown out with the reason and refused at the
// next login; the IP half skips the moderator's own address; an IP ban closes
// every member on that address and no other, but never keeps the owner out;
// what a moderator may not do.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "common/protocol/moderation_records.h"
#include "common/protocol/records.h"
#include "server/auth/permissions.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"

namespace orvane::test {
namespace {

class BanE2E : public E2eServer {
protected:
    void SetUp() override {
        E2eServer::SetUp();
        enter(owner);  // the first account: owner and administrator
        enter(mod);
        enter(victim);
        // The owner makes a role with the ban right and gives it to the moderator.
        ASSERT_TRUE(send_record(owner.client, MessageType::RoleCreateRequest,
                                RoleCreateRequest{"banners", server::BAN_USERS, "#00FF00", 3}));
        const auto made = next_record<RoleCreateResponse>(owner.client, MessageType::RoleCreateResponse, 10000);
        ASSERT_TRUE(made.success) << made.message;
        ASSERT_TRUE(send_record(owner.client, MessageType::RoleAssignRequest,
                                RoleAssignRequest{mod.id, made.role_id, true, 0}));
        ASSERT_TRUE(next_record<RoleAssignResponse>(owner.client, MessageType::RoleAssignResponse, 10000).success);
        // The new list reached everyone; the moderator's permissions grew.
        EXPECT_EQ(all_of<RoleListResponse>(victim, MessageType::RoleListResponse).size(), 1u);
        const auto perms = all_of<MyPermissions>(mod, MessageType::MyPermissions);
        ASSERT_EQ(perms.size(), 1u);
        EXPECT_TRUE(perms[0].permissions & server::BAN_USERS);
    }

    template <class Response>
    Response ask(E2eMember& m, MessageType type, const auto& request, MessageType answer) {
        EXPECT_TRUE(send_record(m.client, type, request));
        return next_record<Response>(m.client, answer, 10000);
    }
    // Every frame up to the server's close of the connection.

    E2eMember owner{"owner"}, mod{"mod"}, victim{"victim"};
};

TEST_F(BanE2E, ABanThrowsOutAndRefusesTheNextLogin) {
    const auto r = ask<UserBanResponse>(mod, MessageType::UserBanRequest, UserBanRequest{victim.id, "spam", 0, true},
                                        MessageType::UserBanResponse);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(first_notice(last_words(victim.client, 10000)), "You have been banned: spam");

    TestClient again;
    ASSERT_TRUE(connect(again, server));
    const auto in = login(again, "victim");
    ASSERT_TRUE(in);
    EXPECT_FALSE(in->success);
    EXPECT_EQ(in->error, "You are banned: spam");

    // Everyone is on 127.0.0.1, the moderator too: no address ban is stored.
    EXPECT_TRUE(server.wait_for("[Admin] Skipping IP ban for 127.0.0.1: same IP as the banning admin"));
    EXPECT_TRUE(owner.client.send_frame(static_cast<uint16_t>(MessageType::IpBanListRequest), BinaryWriter{}));
    const auto ips = all_of<IpBanListResponse>(owner, MessageType::IpBanListResponse);
    ASSERT_EQ(ips.size(), 1u);
    EXPECT_TRUE(ips[0].bans.empty());
}

TEST_F(BanE2E, AnIpBanClosesEveryMemberOnTheAddressAndNoOther) {
    std::list<E2eMember> far;  // members cannot move
    for (const char* name : {"far1", "far2"}) {
        E2eMember& m = far.emplace_back(name);
        ASSERT_TRUE(connect(m.client, server, "127.0.0.2"));
        const auto reg = register_user(m.client, name);
        ASSERT_TRUE(reg && reg->success);
        const auto in = login(m.client, name);
        ASSERT_TRUE(in && in->success);
        drain(m);
    }
    const auto r = ask<IpBanResponse>(owner, MessageType::IpBanRequest, IpBanRequest{"127.0.0.2", "raid", 0},
                                      MessageType::IpBanResponse);
    ASSERT_TRUE(r.success) << r.message;
    for (E2eMember& m : far) EXPECT_EQ(first_notice(last_words(m.client, 10000)), "Your IP has been banned: raid");
    EXPECT_TRUE(heartbeat(victim.client, 77));
    EXPECT_TRUE(heartbeat(mod.client, 78));

    TestClient again;
    ASSERT_TRUE(connect(again, server, "127.0.0.2"));
    const auto in = login(again, "far1");
    EXPECT_FALSE(in && in->success);
}

TEST_F(BanE2E, WhatAModeratorMayNotDo) {
    ASSERT_TRUE(ask<UserBanResponse>(owner, MessageType::UserBanRequest, UserBanRequest{victim.id, "", 0, false},
                                     MessageType::UserBanResponse)
                    .success);
    const auto lift = ask<UserUnbanResponse>(mod, MessageType::UserUnbanRequest, UserUnbanRequest{victim.id},
                                             MessageType::UserUnbanResponse);
    EXPECT_FALSE(lift.success);
    EXPECT_EQ(lift.message, "Only an administrator can unban this user");
    const auto unknown = ask<UserBanResponse>(mod, MessageType::UserBanRequest, UserBanRequest{99999, "x", 0, false},
                                              MessageType::UserBanResponse);
    EXPECT_FALSE(unknown.success);
    EXPECT_EQ(unknown.message, "Database error");
    const auto owner_ban = ask<UserBanResponse>(mod, MessageType::UserBanRequest, UserBanRequest{owner.id, "", 0, true},
                                                MessageType::UserBanResponse);
    EXPECT_EQ(owner_ban.message, "Cannot ban the server owner");
    EXPECT_TRUE(heartbeat(owner.client, 79));
}

// No address ban locks the owner out (the console cannot lift one): a member
// who used the owner's address is banned with it, and the owner still logs in
// from there, the operator told once per address; the member stays out.
TEST_F(BanE2E, AnIpBanNeverLocksTheOwnerOut) {
    const std::string shared = "127.0.0.4";
    TestClient lodger;
    ASSERT_TRUE(connect(lodger, server, shared));
    const auto reg = register_user(lodger, "lodger");
    ASSERT_TRUE(reg && reg->success);
    const auto lodged = login(lodger, "lodger");
    ASSERT_TRUE(lodged && lodged->success);
    const auto ban = ask<UserBanResponse>(mod, MessageType::UserBanRequest,
                                          UserBanRequest{lodged->user_id, "squatting", 0, true},
                                          MessageType::UserBanResponse);
    ASSERT_TRUE(ban.success) << ban.message;

    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE(visit);
        TestClient c;
        ASSERT_TRUE(connect(c, server, shared));
        const auto in = login(c, "owner");
        ASSERT_TRUE(in);
        EXPECT_TRUE(in->success) << in->error;
    }
    TestClient again;
    ASSERT_TRUE(connect(again, server, shared));
    const auto refused = login(again, "lodger");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error, "Your IP has been banned: squatting");

    // A later line of the server's: both owner logins are in the output by then.
    ASSERT_TRUE(ask<UserBanResponse>(mod, MessageType::UserBanRequest, UserBanRequest{victim.id, "later", 0, false},
                                     MessageType::UserBanResponse)
                    .success);
    ASSERT_TRUE(server.wait_for("banned user " + std::to_string(victim.id) + ": later"));
    const std::string out = server.stdout_text();
    const std::string told = "[Admin] Owner logged in from banned address " + shared + "\n";
    const size_t first = out.find(told);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(told, first + 1), std::string::npos);
}

}  // namespace
}  // namespace orvane::test
