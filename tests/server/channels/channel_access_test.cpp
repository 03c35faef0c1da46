#include "server/channels/channel_access.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using channels::compute_channel_permissions;
using channels::require_channel_access;
using channels::user_has_channel_access;

constexpr uint32_t UNKNOWN = 999;

// @everyone without SEND_MESSAGES, so that only the "speaker" role grants it:
// an allow override for @everyone then shows that overrides never add a bit.
class ChannelAccessTest : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        everyone_mask = server.roles->get_user_permissions(0);
        set_everyone(everyone_mask & ~SEND_MESSAGES);
        speaker_role = server.roles->create_role("speaker", SEND_MESSAGES, "#00FF00", 1);
        ASSERT_NE(speaker_role, 0u);

        admin = account("admin");
        member = account("member");
        outsider = account("outsider");
        ASSERT_TRUE(server.roles->assign_role(admin, ADMIN_ROLE_ID, 0));
        ASSERT_TRUE(server.roles->assign_role(member, speaker_role, 0));

        pub = make_channel("public", false, false);
        priv = make_channel("private", true, false);
        enc = make_channel("encrypted", false, true);
        priv_enc = make_channel("both", true, true);
        for (uint32_t c : {priv, enc, priv_enc}) ASSERT_TRUE(server.channels->add_channel_member(c, member));

        no_history = make_channel("no-history", false, false);
        allow_send = make_channel("allow-send", false, false);
        mixed = make_channel("mixed", false, false);
        channel_override(no_history, 0, 0, READ_HISTORY);
        channel_override(allow_send, EVERYONE_ROLE_ID, SEND_MESSAGES, 0);
        // Allowed for everyone, denied for the speaker role: two rows meet.
        channel_override(mixed, 0, ADD_REACTIONS, 0);
        channel_override(mixed, speaker_role, 0, ADD_REACTIONS);
        // Allowed and denied by one row.
        channel_override(mixed, EVERYONE_ROLE_ID, PIN_MESSAGES, PIN_MESSAGES);
    }

    void set_everyone(uint64_t mask) {
        ASSERT_TRUE(server.roles->update_role(EVERYONE_ROLE_ID, "@everyone", mask, "#FFFFFF"));
    }
    // Made by account 1, as the encrypted-channel code expects a creator.
    uint32_t make_channel(const std::string& name, bool is_private, bool encrypted) {
        return channel(name, ChannelType::Text, is_private, encrypted, 1);
    }

    uint64_t everyone_mask = 0;
    uint32_t speaker_role = 0;
    uint32_t admin = 0, member = 0, outsider = 0;
    uint32_t pub = 0, priv = 0, enc = 0, priv_enc = 0, no_history = 0, allow_send = 0, mixed = 0;
};

struct Row {
    const char* what;
    uint32_t ChannelAccessTest::*user;
    uint32_t ChannelAccessTest::*channel;  // null: an id no channel has
    uint64_t wanted;
    bool expected;
};

void check(ChannelAccessTest& t, std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
        const uint32_t channel = row.channel ? t.*row.channel : UNKNOWN;
        EXPECT_EQ(user_has_channel_access(t.server, t.*row.user, channel, row.wanted), row.expected) << row.what;
    }
}

using T = ChannelAccessTest;

TEST_F(ChannelAccessTest, VisibilityAndPermissionBitsInsideChannels) {
    check(*this, {
        // Visibility
        {"unknown channel, administrator", &T::admin, nullptr, 0, false},
        {"unknown channel, member", &T::member, nullptr, 0, false},
        {"public, outsider", &T::outsider, &T::pub, 0, true},
        {"private, outsider", &T::outsider, &T::priv, 0, false},
        {"private, outsider with a bit", &T::outsider, &T::priv, READ_HISTORY, false},
        {"private, member", &T::member, &T::priv, READ_HISTORY, true},
        {"private, administrator without a row", &T::admin, &T::priv, READ_HISTORY, true},
        {"encrypted, administrator without a row", &T::admin, &T::enc, 0, false},
        {"encrypted, member", &T::member, &T::enc, 0, true},
        {"encrypted, outsider", &T::outsider, &T::enc, 0, false},
        {"private and encrypted, administrator", &T::admin, &T::priv_enc, 0, false},
        {"private and encrypted, member", &T::member, &T::priv_enc, READ_HISTORY, true},
        // A deny for role 0 takes the bit from everyone but administrators,
        // in that channel only.
        {"denied history, member", &T::member, &T::no_history, READ_HISTORY, false},
        {"denied history, outsider", &T::outsider, &T::no_history, READ_HISTORY, false},
        {"denied history, still visible", &T::outsider, &T::no_history, 0, true},
        {"denied history, administrator", &T::admin, &T::no_history, READ_HISTORY, true},
        {"history elsewhere, member", &T::member, &T::pub, READ_HISTORY, true},
        // An allow never grants what the roles lack.
        {"allowed send, outsider without the role", &T::outsider, &T::allow_send, SEND_MESSAGES, false},
        {"allowed send, member with the role", &T::member, &T::allow_send, SEND_MESSAGES, true},
        // Deny wins over allow, across two rows or within one; rows of roles
        // the user lacks are skipped; a role-1 row applies to everyone.
        {"allow role 0 + deny own role", &T::member, &T::mixed, ADD_REACTIONS, false},
        {"deny of a role not held", &T::outsider, &T::mixed, ADD_REACTIONS, true},
        {"one row allows and denies, outsider", &T::outsider, &T::mixed, PIN_MESSAGES, false},
        {"one row allows and denies, member", &T::member, &T::mixed, PIN_MESSAGES, false},
        {"one row allows and denies, administrator", &T::admin, &T::mixed, PIN_MESSAGES, true},
        // The administrator's roles lack SEND_MESSAGES: ADMINISTRATOR alone
        // does not hold a bit inside a channel.
        {"administrator, bit no role holds", &T::admin, &T::pub, SEND_MESSAGES, false},
    });

    // The mask itself carries allowed bits; the access test's role check is
    // what keeps them out.
    EXPECT_NE(compute_channel_permissions(server, outsider, allow_send) & SEND_MESSAGES, 0u);
    EXPECT_EQ(compute_channel_permissions(server, member, mixed) & ADD_REACTIONS, 0u);
    EXPECT_EQ(compute_channel_permissions(server, admin, mixed), (everyone_mask & ~SEND_MESSAGES) | ADMINISTRATOR);

    Peer p = connect();
    log_in(p.session->id, member, "member");
    EXPECT_TRUE(require_channel_access(server, *p.session, priv, READ_HISTORY));
    EXPECT_FALSE(require_channel_access(server, *p.session, no_history, READ_HISTORY));
}

TEST_F(ChannelAccessTest, AdministratorFailsHistoryOnceEveryoneLacksIt) {
    set_everyone(everyone_mask & ~SEND_MESSAGES & ~READ_HISTORY);
    check(*this, {
        {"public", &T::admin, &T::pub, READ_HISTORY, false},
        {"private", &T::admin, &T::priv, READ_HISTORY, false},
        {"visibility unchanged", &T::admin, &T::priv, 0, true},
        {"member", &T::member, &T::pub, READ_HISTORY, false},
    });
}

TEST_F(ChannelAccessTest, ExistenceAndFlagsComeFromTheCache) {
    // A row the cache never saw is not a channel.
    exec("INSERT INTO channels (id, name, type, created_at) VALUES (500, 'uncached', 0, 0)");
    EXPECT_FALSE(user_has_channel_access(server, admin, 500, 0));
    // ChannelManager is the only writer of the table: a row changed behind
    // its back is not seen, and the cached flags answer.
    exec("UPDATE channels SET is_private = 1 WHERE id = " + std::to_string(pub));
    EXPECT_TRUE(user_has_channel_access(server, outsider, pub, 0));
    exec("UPDATE channels SET is_private = 0 WHERE id = " + std::to_string(priv));
    EXPECT_FALSE(user_has_channel_access(server, outsider, priv, 0));
}

}  // namespace
}  // namespace orvane::server::test
