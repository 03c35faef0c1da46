// Kicks, disabling, mutes and ownership against the real binary over TLS: a
// kicked member hears why before the close and may come back, a disabled one
// may not until enabled, a mute reaches everyone, and a transfer of ownership
// outlives a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/moderation_records.h"
#include "common/protocol/records.h"
#include "common/protocol/server_settings_records.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"

namespace orvane::test {
namespace {

// Starts the real server and logs three members in. The owner enters first, which makes it owner
// and administrator, so the order of the enter calls matters.
class KickMuteE2E : public E2eServer {
protected:
    void SetUp() override {
        E2eServer::SetUp();
        enter(owner);  // the first account: owner and administrator
        enter(other);
        enter(victim);
    }
    template <class Response>
    Response ask(E2eMember& m, MessageType type, const auto& request, MessageType answer) {
        EXPECT_TRUE(send_record(m.client, type, request));
        return next_record<Response>(m.client, answer, 10000);
    }
    static std::string closing_notice(TestClient& c) { return first_notice(last_words(c, 10000)); }

    E2eMember owner{"owner"}, other{"other"}, victim{"victim"};
};

TEST_F(KickMuteE2E, AKickedMemberComesBackButADisabledOneDoesNot) {
    // An empty reason, so the notice checked below carries the default reason instead.
    EXPECT_TRUE(ask<UserKickResponse>(owner, MessageType::UserKickRequest, UserKickRequest{victim.id, ""},
                                      MessageType::UserKickResponse)
                    .success);
    EXPECT_EQ(closing_notice(victim.client), "You have been kicked: Kicked by admin");
    // A fresh connection logs in as the kicked member, so a kick alone does not bar the account.
    TestClient back;
    ASSERT_TRUE(connect(back, server));
    const auto in = login(back, "victim");
    ASSERT_TRUE(in && in->success);

    EXPECT_TRUE(ask<UserAccountDisableResponse>(owner, MessageType::UserAccountDisableRequest,
                                                UserAccountDisableRequest{victim.id, true},
                                                MessageType::UserAccountDisableResponse)
                    .success);
    EXPECT_EQ(closing_notice(back), "Your account has been disabled by an administrator");
    // The console line for the disable, waited for in the server's output.
    EXPECT_TRUE(server.wait_for("[Admin] User " + std::to_string(owner.id) + " disabled user " +
                                std::to_string(victim.id)));
    TestClient refused;
    ASSERT_TRUE(connect(refused, server));
    const auto no = login(refused, "victim");
    // A disabled account still gets a login answer, only an unsuccessful one.
    ASSERT_TRUE(no);
    EXPECT_FALSE(no->success);
}

TEST_F(KickMuteE2E, AMuteReachesEveryoneAndTheTargetsPermissions) {
    // Empties each member's queue so that the frames read after the mute belong only to the mute.
    drain(owner);
    drain(other);
    drain(victim);
    ASSERT_TRUE(send_record(owner.client, MessageType::UserMuteRequest,
                            UserMuteRequest{victim.id, 0, true, 3000000, "calm down"}));
    for (E2eMember* m : {&owner, &other, &victim}) {
        const auto frames = drain(*m);
        const auto told = decode_all<UserMuteBroadcast>(frames, MessageType::UserMuteBroadcast);
        ASSERT_EQ(told.size(), 1u) << m->name;
        EXPECT_EQ(told[0].user_id, victim.id);
        EXPECT_EQ(told[0].reason, "calm down");
        const auto perms = decode_all<MyPermissions>(frames, MessageType::MyPermissions);
        if (m == &victim) {
            ASSERT_EQ(perms.size(), 1u);
            EXPECT_TRUE(perms[0].text_muted);
        } else {
            EXPECT_TRUE(perms.empty());
        }
    }
}

TEST_F(KickMuteE2E, OwnershipOutlivesARestart) {
    const auto done = ask<OwnershipTransferResponse>(owner, MessageType::OwnershipTransferRequest,
                                                     OwnershipTransferRequest{other.id},
                                                     MessageType::OwnershipTransferResponse);
    ASSERT_TRUE(done.success) << done.message;
    // The server must stop with exit code 0 before a second process starts on its folder.
    ASSERT_EQ(server.stop(), 0);
    ServerProcess again;
    ASSERT_TRUE(again.start(reuse_folder(server))) << again.output();
    // The restarted server names the new owner at start, so the transfer was stored.
    EXPECT_TRUE(again.wait_for("[Server] Owner user ID: " + std::to_string(other.id)));
    TestClient old_owner;
    ASSERT_TRUE(connect(old_owner, again));
    const auto in = login(old_owner, "owner");
    ASSERT_TRUE(in && in->success);
    // The former owner can still log in but is refused a further transfer.
    ASSERT_TRUE(send_record(old_owner, MessageType::OwnershipTransferRequest, OwnershipTransferRequest{victim.id}));
    const auto refused =
        next_record<OwnershipTransferResponse>(old_owner, MessageType::OwnershipTransferResponse, 10000);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "Only the server owner can transfer ownership");
}

}  // namespace
}  // namespace orvane::test
