/*
 * Tests the server's right checks against a live server seeded with an owner, two administrators,
 * a moderator with a small role and a plain member, plus plain, private, encrypted and overridden
 * channels. Table rows name the acting account and channel as pointers to fixture members, so one
 * table covers every user through the same check call. Server rights follow the users' roles,
 * channel rights add membership, encryption and per-channel overrides, and may_act_on ranks the
 * owner above administrators above everyone else. Each test then revokes the owner's Admin role to
 * show which answers follow his roles and which his id alone.
 */
#include "server/auth/rights.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>

#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using auth::ActOnTarget;

// No channel in the fixture has this id; rows with a null channel pointer use it.
constexpr uint32_t UNKNOWN = 999;
// Lacks BAN_USERS and ADMINISTRATOR, so the moderator's rows can contrast a bit it holds with bits
// it does not.
constexpr uint64_t MODERATOR_BITS = DELETE_MESSAGES | KICK_USERS | MODERATE_MESSAGES;

// The owner and an administrator hold the Admin role (ADMINISTRATOR alone) on
// top of @everyone, whose seed mask lacks DELETE_MESSAGES: the bit on which
// the two channel rules part. The moderator's role holds a few bits.
class RightsTest : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        owner = owner_account();
        admin = account("admin");
        admin2 = account("admin2");
        moderator = account("moderator");
        member = account("member");
        // The owner id is set on both the server and the role manager, where the checks below may
        // read it.
        server.owner_user_id = owner;
        server.roles->set_owner_user_id(owner);
        moderator_role = server.roles->create_role("moderator", MODERATOR_BITS, "#00FF00", 1);
        ASSERT_NE(moderator_role, 0u);
        // Expiry 0 makes these assignments permanent.
        for (uint32_t u : {owner, admin, admin2}) ASSERT_TRUE(server.roles->assign_role(u, ADMIN_ROLE_ID, 0));
        ASSERT_TRUE(server.roles->assign_role(moderator, moderator_role, 0));

        plain = make_channel("plain", false, false);
        priv = make_channel("private", true, false);
        enc = make_channel("encrypted", false, true);
        // The moderator joins only the private channel and the member only the encrypted one; no
        // administrator joins either, which the "without a row" rows rely on.
        ASSERT_TRUE(server.channels->add_channel_member(priv, moderator));
        ASSERT_TRUE(server.channels->add_channel_member(enc, member));
        // History denied to everyone, deletes to the moderator role, and
        // MANAGE_CHANNELS allowed to everyone though no role grants it.
        overridden = make_channel("overridden", false, false);
        // The allowed mask comes before the denied mask, as the comment above reads them.
        channel_override(overridden, 0, MANAGE_CHANNELS, READ_HISTORY);
        channel_override(overridden, moderator_role, 0, DELETE_MESSAGES);
    }

    // Made by account 1, as the encrypted-channel code expects a creator.
    uint32_t make_channel(const std::string& name, bool is_private, bool encrypted) {
        return channel(name, ChannelType::Text, is_private, encrypted, 1);
    }
    // What the console's /revokeadmin leaves: the owner without the Admin role.
    void revoke_owner_admin() { ASSERT_TRUE(server.roles->remove_role(owner, ADMIN_ROLE_ID)); }

    // Filled in SetUp; the tables below pick these fields by member pointer.
    uint32_t owner = 0, admin = 0, admin2 = 0, moderator = 0, member = 0;
    uint32_t moderator_role = 0;
    uint32_t plain = 0, priv = 0, enc = 0, overridden = 0;
};

using T = RightsTest;
using User = uint32_t T::*;

TEST_F(RightsTest, ServerRight) {
    struct Row {
        const char* what;
        User user;
        uint64_t wanted;
        bool expected;
    };
    // Each row reads its account through this->*row.user at call time, so the same form of table
    // still works after the owner's roles change.
    const auto check = [this](std::initializer_list<Row> rows) {
        for (const Row& row : rows)
            EXPECT_EQ(auth::has_server_right(server, this->*row.user, row.wanted), row.expected) << row.what;
    };
    // Any one wanted bit is enough. A wanted mask of 0 passes only for an administrator, and an
    // administrator passes every mask.
    check({
        {"administrator, a bit no role names", &T::admin, BAN_USERS, true},
        {"administrator, nothing wanted", &T::admin, 0, true},
        {"owner with the Admin role", &T::owner, BAN_USERS, true},
        {"moderator, own bit", &T::moderator, KICK_USERS, true},
        {"moderator, bit it lacks", &T::moderator, BAN_USERS, false},
        {"moderator, any one of two", &T::moderator, BAN_USERS | KICK_USERS, true},
        {"moderator, nothing wanted", &T::moderator, 0, false},
        {"moderator is no administrator", &T::moderator, ADMINISTRATOR, false},
        {"member, @everyone's bit", &T::member, SEND_MESSAGES, true},
        {"member, bit it lacks", &T::member, DELETE_MESSAGES, false},
    });
    EXPECT_TRUE(auth::is_administrator(server, admin));
    EXPECT_TRUE(auth::is_administrator(server, owner));
    EXPECT_FALSE(auth::is_administrator(server, moderator));

    // The owner's bits are his roles': without the Admin role he is a member.
    revoke_owner_admin();
    // Without the Admin role the owner passes only @everyone's bits: his id grants no server
    // right.
    check({
        {"owner without the Admin role, @everyone's bit", &T::owner, SEND_MESSAGES, true},
        {"owner without the Admin role, other bit", &T::owner, BAN_USERS, false},
    });
    EXPECT_FALSE(auth::is_administrator(server, owner));
}

struct ChannelRow {
    const char* what;
    User user;
    uint32_t T::*channel;  // null: an id no channel has
    uint64_t wanted;
    bool allowed;
};

// Only rows that want no bits also test sees_channel, whose answer must match has_channel_right
// with mask 0.
void check_channels(RightsTest& t, std::initializer_list<ChannelRow> rows) {
    for (const ChannelRow& row : rows) {
        const uint32_t user = t.*row.user;
        const uint32_t channel = row.channel ? t.*row.channel : UNKNOWN;
        EXPECT_EQ(auth::has_channel_right(t.server, user, channel, row.wanted), row.allowed) << row.what;
        if (row.wanted == 0) {
            EXPECT_EQ(auth::sees_channel(t.server, user, channel), row.allowed) << row.what;
        }
    }
}

TEST_F(RightsTest, ChannelRight) {
    // Administrators are not exempt on channels. They get @everyone's bits and no more, and an
    // override's denial does not apply to them. They see private channels without joining but
    // never see an encrypted one they have not joined. An allow override grants no bit that no
    // role holds.
    check_channels(*this, {
        // The administrator: only the bits its roles hold; overrides never
        // touch it; an encrypted channel stays closed.
        {"administrator, bit no role holds", &T::admin, &T::plain, DELETE_MESSAGES, false},
        {"administrator, @everyone's bit", &T::admin, &T::plain, SEND_MESSAGES, true},
        {"administrator, denied history", &T::admin, &T::overridden, READ_HISTORY, true},
        {"administrator, private without a row", &T::admin, &T::priv, READ_HISTORY, true},
        {"administrator, encrypted without a row", &T::admin, &T::enc, 0, false},
        {"administrator, encrypted, any bit", &T::admin, &T::enc, DELETE_MESSAGES, false},
        {"administrator, unknown channel", &T::admin, nullptr, 0, false},
        // The owner with the Admin role: an administrator.
        {"owner, bit no role holds", &T::owner, &T::plain, DELETE_MESSAGES, false},
        {"owner, private without a row", &T::owner, &T::priv, 0, true},
        {"owner, encrypted without a row", &T::owner, &T::enc, 0, false},
        // The moderator: its role's bits, less what the overrides deny.
        {"moderator, own bit", &T::moderator, &T::plain, DELETE_MESSAGES, true},
        {"moderator, own bit denied to its role", &T::moderator, &T::overridden, DELETE_MESSAGES, false},
        {"moderator, history denied to everyone", &T::moderator, &T::overridden, READ_HISTORY, false},
        {"moderator, allowed bit no role grants", &T::moderator, &T::overridden, MANAGE_CHANNELS, false},
        {"moderator, private as a member", &T::moderator, &T::priv, DELETE_MESSAGES, true},
        {"moderator, encrypted without a row", &T::moderator, &T::enc, 0, false},
        // The member: @everyone's bits.
        {"member, @everyone's bit", &T::member, &T::plain, SEND_MESSAGES, true},
        {"member, bit it lacks", &T::member, &T::plain, DELETE_MESSAGES, false},
        {"member, denied history", &T::member, &T::overridden, READ_HISTORY, false},
        {"member, denied history, still seen", &T::member, &T::overridden, 0, true},
        {"member, private without a row", &T::member, &T::priv, 0, false},
        {"member, encrypted as a member", &T::member, &T::enc, SEND_MESSAGES, true},
    });

    revoke_owner_admin();
    // Once revoked, the owner is checked as a member: the private channel is hidden and the
    // override's denial applies.
    check_channels(*this, {
        {"owner without the Admin role, private", &T::owner, &T::priv, 0, false},
        {"owner without the Admin role, bit", &T::owner, &T::plain, DELETE_MESSAGES, false},
        {"owner without the Admin role, history", &T::owner, &T::overridden, READ_HISTORY, false},
    });
}

TEST_F(RightsTest, ActOnTarget) {
    constexpr ActOnTarget SELF = ActOnTarget::Self;
    constexpr ActOnTarget OWNER = ActOnTarget::TargetIsOwner;
    constexpr ActOnTarget ADMIN = ActOnTarget::TargetIsAdministrator;
    constexpr ActOnTarget OK = ActOnTarget::Allowed;
    // Column order of each row's array.
    const std::array<User, 5> targets{&T::owner, &T::admin, &T::admin2, &T::moderator, &T::member};
    struct Row {
        User actor;
        std::array<ActOnTarget, 5> on;  // on each of `targets`
    };
    const auto check = [&](const char* what, std::initializer_list<Row> rows) {
        for (const Row& row : rows)
            for (size_t i = 0; i < targets.size(); ++i)
                EXPECT_EQ(auth::may_act_on(server, this->*row.actor, this->*targets[i]), row.on[i])
                    << what << ": actor " << this->*row.actor << ", target " << this->*targets[i];
    };
    // The owner may act on everyone, and administrators may act on each other and those below.
    // Anyone else is stopped first by the owner, then by administrators, so the member may act on
    // the moderator.
    check("with the owner an administrator",
          {
              // owner, admin, admin2, moderator, member
              {&T::owner, {SELF, OK, OK, OK, OK}},
              {&T::admin, {OWNER, SELF, OK, OK, OK}},
              {&T::moderator, {OWNER, ADMIN, ADMIN, SELF, OK}},
              {&T::member, {OWNER, ADMIN, ADMIN, OK, SELF}},
          });

    // The owner is protected, and acts on administrators, by his id alone.
    revoke_owner_admin();
    // The results are unchanged after the revocation: the owner stays protected and still acts on
    // administrators.
    check("with the owner's Admin role revoked",
          {
              {&T::owner, {SELF, OK, OK, OK, OK}},
              {&T::admin, {OWNER, SELF, OK, OK, OK}},
              {&T::moderator, {OWNER, ADMIN, ADMIN, SELF, OK}},
          });
}

}  // namespace
}  // namespace orvane::server::test
