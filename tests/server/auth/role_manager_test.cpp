/*
 * Tests RoleManager on its own against a test database with two users, alice and bob, and a fixed
 * clock. load_from_db fills the manager's roles, assignments and mutes, and its answers are
 * compared with direct SQL reads and with a second manager loading the same rows. Writes the
 * database refuses, whether through a taken name or a trigger, must leave the manager's answers as
 * they were. Covered are the built-in @everyone and Admin roles, the union of role masks and the
 * ADMINISTRATOR bypass, role edits and deletes, timed assignments, and mutes with their shared
 * expiry and sweep.
 */
#include "server/auth/role_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_database.h"

namespace orvane::server {
namespace {

using test::scalar;
using test::text;

// The fixture's clock always returns this value, so expiries below are written as offsets from it.
constexpr int64_t NOW = 1'700'000'000'000;
constexpr uint64_t EVERYONE_MASK = 0x61700F501F | PIN_MESSAGES;  // seed plus the start-up addition

std::vector<uint32_t> sorted(std::vector<uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class RoleManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        alice = tdb.add_user("alice");
        bob = tdb.add_user("bob");
        // Runs after the users are added and before any test body.
        ASSERT_TRUE(roles.load_from_db());
    }

    std::string uid(uint32_t id) { return std::to_string(id); }

    test::TestDatabase tdb;
    RoleManager roles{tdb.db(), [] { return NOW; }};
    uint32_t alice = 0;
    uint32_t bob = 0;
};

TEST_F(RoleManagerTest, LoadsBuiltInRolesAndStoredRows) {
    auto all = roles.get_all_roles();
    auto find = [&](uint32_t id) { return std::find_if(all.begin(), all.end(), [&](auto& r) { return r.id == id; }); };
    ASSERT_NE(find(EVERYONE_ROLE_ID), all.end());
    EXPECT_EQ(find(EVERYONE_ROLE_ID)->name, "@everyone");
    EXPECT_EQ(find(EVERYONE_ROLE_ID)->permissions, EVERYONE_MASK);
    ASSERT_NE(find(ADMIN_ROLE_ID), all.end());
    EXPECT_EQ(find(ADMIN_ROLE_ID)->permissions, ADMINISTRATOR);
    EXPECT_EQ(find(ADMIN_ROLE_ID)->color, "#FF4444");
    EXPECT_EQ(find(ADMIN_ROLE_ID)->position, 100u);

    // Rows written by an earlier run, including an assignment whose role is
    // gone (written with foreign keys off) and a 64-bit mask with bit 63 set.
    ASSERT_TRUE(tdb.db().execute(
        "INSERT INTO roles (id, name, permissions, color, position, icon_data) "
        "VALUES (7, 'Mods', -9223372036854775808, '#00FF00', 5, x'0102')"));
    // Expiry 0 stores alice's role 7 as permanent.
    ASSERT_TRUE(tdb.db().execute(("INSERT INTO user_roles (user_id, role_id, expires_at) VALUES (" + uid(alice) +
                                  ", 7, 0)").c_str()));
    // Foreign keys are off only for bob's row, so it can name role 99, which does not exist, and
    // then they are turned back on.
    ASSERT_TRUE(tdb.db().execute("PRAGMA foreign_keys = OFF"));
    ASSERT_TRUE(tdb.db().execute(("INSERT INTO user_roles (user_id, role_id) VALUES (" + uid(bob) + ", 99)").c_str()));
    ASSERT_TRUE(tdb.db().execute("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(tdb.db().execute(("INSERT INTO server_mutes (user_id, text_muted, voice_muted, soundboard_muted, "
                                  "muted_by, muted_at, expires_at, reason) VALUES (" +
                                  uid(bob) + ", 0, 1, 1, " + uid(alice) + ", 0, 1234, 'r')").c_str()));

    // A second manager, built with no clock, loads the rows written directly through SQL.
    RoleManager fresh(tdb.db());
    ASSERT_TRUE(fresh.load_from_db());
    all = fresh.get_all_roles();
    ASSERT_NE(find(7), all.end());
    // The stored signed minimum, -9223372036854775808 or -2^63, reads back as a mask with only bit
    // 63 set.
    EXPECT_EQ(find(7)->permissions, uint64_t{1} << 63);
    EXPECT_EQ(find(7)->icon, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(find(EVERYONE_ROLE_ID)->icon.empty());
    EXPECT_EQ(fresh.get_user_permissions(alice), EVERYONE_MASK | (uint64_t{1} << 63));
    // A role id that matches no role contributes no bits.
    EXPECT_EQ(fresh.get_user_permissions(bob), EVERYONE_MASK);  // role 99 adds nothing
    // Bob's list still includes the missing role 99, next to @everyone's id 1.
    EXPECT_EQ(sorted(fresh.get_user_roles(bob)), (std::vector<uint32_t>{1, 99}));
    EXPECT_FALSE(fresh.is_text_muted(bob));
    EXPECT_TRUE(fresh.is_voice_muted(bob));
    EXPECT_TRUE(fresh.is_soundboard_muted(bob));
    // The stored expiry of 1234 is read back unchanged.
    EXPECT_EQ(fresh.mute_expires_at(bob), 1234);
}

TEST_F(RoleManagerTest, MaskIsEveryoneOrRolesAndAdministratorPassesEverything) {
    EXPECT_EQ(roles.get_user_permissions(alice), EVERYONE_MASK);
    // Every user lists @everyone, id 1.
    EXPECT_EQ(roles.get_user_roles(alice), std::vector<uint32_t>{1});

    const uint32_t mods = roles.create_role("Mods", MANAGE_ROLES | KICK_USERS, "#123456", 3);
    ASSERT_NE(mods, 0u);
    ASSERT_TRUE(roles.assign_role(alice, mods, 0));
    EXPECT_EQ(roles.get_user_permissions(alice), EVERYONE_MASK | MANAGE_ROLES | KICK_USERS);

    struct Case {
        uint64_t wanted;
        bool alice, bob;
    };
    const Case cases[] = {
        {SEND_MESSAGES, true, true},                 // from @everyone
        {MANAGE_ROLES, true, false},                 // from the role
        {BAN_USERS, false, false},
        {BAN_USERS | KICK_USERS, true, false},       // any one wanted bit is enough
        {0, false, false},                           // 0 asks for an administrator
        {ADMINISTRATOR, false, false},
    };
    // std::hex prints each failing mask in hex, matching the table.
    for (const auto& c : cases) {
        EXPECT_EQ(roles.has_permission(alice, c.wanted), c.alice) << std::hex << c.wanted;
        EXPECT_EQ(roles.has_permission(bob, c.wanted), c.bob) << std::hex << c.wanted;
    }

    // With the Admin role every mask passes, including 0, all bits set, and bit 60, which the
    // permission table does not name.
    ASSERT_TRUE(roles.assign_role(bob, ADMIN_ROLE_ID, 0));
    for (uint64_t wanted : {uint64_t{0}, BAN_USERS, REGISTER_COMMANDS, ~uint64_t{0}, uint64_t{1} << 60})
        EXPECT_TRUE(roles.has_permission(bob, wanted)) << std::hex << wanted;
}

TEST_F(RoleManagerTest, OwnerGetsAdminWithDefaultRoles) {
    roles.set_owner_user_id(bob);
    // Alice gets only @everyone; bob, as owner, also gets Admin (id 2), which the row count below
    // shows as two stored rows.
    ASSERT_TRUE(roles.assign_default_roles(alice));
    ASSERT_TRUE(roles.assign_default_roles(bob));
    EXPECT_EQ(roles.get_user_roles(alice), std::vector<uint32_t>{1});
    EXPECT_EQ(sorted(roles.get_user_roles(bob)), (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(roles.has_permission(alice, 0));
    EXPECT_TRUE(roles.has_permission(bob, 0));
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM user_roles WHERE user_id = " + uid(bob)), 2);
}

TEST_F(RoleManagerTest, RoleChangesReachTheCacheOnlyWhenStored) {
    const uint32_t r = roles.create_role("Helpers", UPLOAD_FILES, "#FFFFFF", 1);
    ASSERT_NE(r, 0u);
    // A duplicate name yields 0 and adds no role.
    EXPECT_EQ(roles.create_role("Helpers", 0, "#FFFFFF", 1), 0u);  // name is unique
    ASSERT_TRUE(roles.assign_role(alice, r, 0));

    // update_role takes no position, so the role's position stays 1.
    ASSERT_TRUE(roles.update_role(r, "Helpers2", BAN_USERS, "#000000"));
    ASSERT_TRUE(roles.update_role_icon(r, {9, 9}));
    EXPECT_TRUE(roles.has_permission(alice, BAN_USERS));
    auto all = roles.get_all_roles();
    auto it = std::find_if(all.begin(), all.end(), [&](auto& d) { return d.id == r; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->name, "Helpers2");
    EXPECT_EQ(it->position, 1u);
    EXPECT_EQ(it->icon, (std::vector<uint8_t>{9, 9}));
    // An empty icon is stored as NULL, not as an empty blob.
    ASSERT_TRUE(roles.update_role_icon(r, {}));
    EXPECT_EQ(scalar(tdb.db(), "SELECT icon_data IS NULL FROM roles WHERE id = " + uid(r)), 1);

    // A rename onto a taken name fails and leaves the cache alone.
    EXPECT_FALSE(roles.update_role(r, "Admin", ADMINISTRATOR, "#000000"));
    EXPECT_FALSE(roles.has_permission(alice, 0));

    // Ids 0, 1 (@everyone) and 2 (Admin) are all refused.
    for (uint32_t fixed : {0u, 1u, 2u}) EXPECT_FALSE(roles.delete_role(fixed)) << fixed;
    ASSERT_TRUE(roles.delete_role(r));
    // Deleting the role also drops alice's assignment and its bits.
    EXPECT_EQ(roles.get_user_roles(alice), std::vector<uint32_t>{1});
    EXPECT_EQ(roles.get_user_permissions(alice), EVERYONE_MASK);
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM roles WHERE id = " + uid(r)), 0);
    // Only the two built-in roles remain.
    EXPECT_EQ(roles.get_all_roles().size(), 2u);
}

TEST_F(RoleManagerTest, AssignmentsExpiriesAndRemoval) {
    const uint32_t r = roles.create_role("Timed", MUTE_USERS, "#FFFFFF", 1);
    // The expiry given for @everyone is not kept: its row stores 0.
    ASSERT_TRUE(roles.assign_role(alice, EVERYONE_ROLE_ID, NOW + 5));
    EXPECT_EQ(scalar(tdb.db(), "SELECT expires_at FROM user_roles WHERE role_id = 1 AND user_id = " + uid(alice)), 0);
    ASSERT_TRUE(roles.assign_role(alice, r, NOW + 1000));
    ASSERT_TRUE(roles.assign_role(alice, r, NOW + 60000));  // only the expiry changes
    ASSERT_TRUE(roles.assign_role(bob, r, 0));
    // The @everyone row does not appear here, and the reassigned pair is listed once with the
    // later expiry.
    EXPECT_EQ(roles.get_user_role_expiries(alice), (std::vector<std::pair<uint32_t, int64_t>>{{r, NOW + 60000}}));
    EXPECT_FALSE(roles.assign_role(alice, 555, 0));      // no such role
    EXPECT_FALSE(roles.assign_role(9999, r, 0));         // no such user

    // Expiry is inclusive: at NOW + 59999 nothing is due, and at NOW + 60000 alice's role is.
    EXPECT_TRUE(roles.remove_expired_roles(NOW + 59999).empty());
    auto removed = roles.remove_expired_roles(NOW + 60000);
    EXPECT_EQ(removed, (std::vector<std::pair<uint32_t, uint32_t>>{{alice, r}}));
    EXPECT_FALSE(roles.has_permission(alice, MUTE_USERS));
    EXPECT_TRUE(roles.has_permission(bob, MUTE_USERS));  // permanent

    // @everyone cannot be removed.
    EXPECT_FALSE(roles.remove_role(bob, EVERYONE_ROLE_ID));
    ASSERT_TRUE(roles.remove_role(bob, r));
    auto members = roles.get_all_user_roles();
    auto listed = std::find_if(members.begin(), members.end(), [&](auto& m) { return m.user_id == bob; });
    ASSERT_NE(listed, members.end());  // still listed, with no roles
    EXPECT_TRUE(listed->role_ids.empty());
    // Bob still reports @everyone after his last stored role goes.
    EXPECT_EQ(roles.get_user_roles(bob), std::vector<uint32_t>{1});
}

// A delete the database refuses (here a trigger) changes neither rows nor caches:
// a role delete keeps its assignments, and the sweep reports only removals that ran.
TEST_F(RoleManagerTest, RefusedDeletesKeepRowsAndCachesTogether) {
    const uint32_t kept = roles.create_role("Kept", KICK_USERS, "#FFFFFF", 1);
    const uint32_t timed = roles.create_role("Timed", MUTE_USERS, "#FFFFFF", 1);
    ASSERT_TRUE(roles.assign_role(alice, kept, 0));
    ASSERT_TRUE(roles.assign_role(alice, timed, NOW - 1));
    ASSERT_TRUE(roles.assign_role(bob, timed, NOW - 1));
    // keep_role aborts every delete from roles, and keep_bob aborts deletes of bob's assignments
    // only.
    ASSERT_TRUE(
        tdb.db().execute("CREATE TRIGGER keep_role BEFORE DELETE ON roles BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    const std::string keep_bob = "CREATE TRIGGER keep_bob BEFORE DELETE ON user_roles WHEN old.user_id = " +
                                 uid(bob) + " BEGIN SELECT RAISE(ABORT, 'kept'); END";
    ASSERT_TRUE(tdb.db().execute(keep_bob.c_str()));

    // The refused delete keeps alice's assignment both in the table and in her permissions.
    EXPECT_FALSE(roles.delete_role(kept));
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM user_roles WHERE role_id = " + uid(kept)), 1);
    EXPECT_TRUE(roles.has_permission(alice, KICK_USERS));

    // Both timed assignments expired at NOW - 1, but only alice's removal ran; bob's was refused,
    // so it is neither reported nor dropped.
    EXPECT_EQ(roles.remove_expired_roles(NOW), (std::vector<std::pair<uint32_t, uint32_t>>{{alice, timed}}));
    EXPECT_TRUE(roles.has_permission(bob, MUTE_USERS));
}

TEST_F(RoleManagerTest, MutesShareOneExpiryAndEndBySweep) {
    ASSERT_TRUE(roles.set_mute(alice, MuteType::Text, true, bob, 0, "spam"));
    // A user has one expiry for all mute types, so this call replaces the 0 from the text mute
    // with NOW + 600000.
    ASSERT_TRUE(roles.set_mute(alice, MuteType::Voice, true, bob, NOW + 600000, "noise"));
    EXPECT_TRUE(roles.is_text_muted(alice));
    EXPECT_TRUE(roles.is_voice_muted(alice));
    EXPECT_FALSE(roles.is_soundboard_muted(alice));
    EXPECT_EQ(roles.mute_expires_at(alice), NOW + 600000);

    // The sweep is inclusive at the expiry time and clears every flag along with the row, the text
    // mute included.
    EXPECT_TRUE(roles.expire_mutes(NOW + 599999).empty());
    EXPECT_TRUE(roles.is_text_muted(alice));  // still muted until the sweep
    EXPECT_EQ(roles.expire_mutes(NOW + 600000), std::vector<uint32_t>{alice});
    EXPECT_FALSE(roles.is_text_muted(alice));
    EXPECT_FALSE(roles.is_voice_muted(alice));
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM server_mutes"), 0);

    // A permanent mute is never swept.
    ASSERT_TRUE(roles.set_mute(bob, MuteType::Soundboard, true, alice, 0, ""));
    // Expiry 0 means permanent: even a sweep at INT64_MAX removes nothing.
    EXPECT_TRUE(roles.expire_mutes(INT64_MAX).empty());
    EXPECT_TRUE(roles.is_soundboard_muted(bob));
}

TEST_F(RoleManagerTest, PartialUnmuteKeepsTheRestAndFullUnmuteDeletes) {
    ASSERT_TRUE(roles.set_mute(alice, MuteType::Both, true, bob, NOW + 5000, "first"));
    // Lifting text alone keeps voice and the row. muted_by and reason take this call's values, but
    // the expiry stays at NOW + 5000, since unmuting does not rewrite it.
    ASSERT_TRUE(roles.set_mute(alice, MuteType::Text, false, alice, 0, "lifted"));
    EXPECT_FALSE(roles.is_text_muted(alice));
    EXPECT_TRUE(roles.is_voice_muted(alice));
    EXPECT_EQ(roles.mute_expires_at(alice), NOW + 5000);
    EXPECT_EQ(scalar(tdb.db(), "SELECT muted_by FROM server_mutes WHERE user_id = " + uid(alice)), alice);
    EXPECT_EQ(scalar(tdb.db(), "SELECT expires_at FROM server_mutes WHERE user_id = " + uid(alice)), NOW + 5000);
    EXPECT_EQ(text(tdb.db(), "SELECT reason FROM server_mutes WHERE user_id = " + uid(alice)), "lifted");

    // A type above 3 touches no flag but still rewrites the expiry when muting.
    ASSERT_TRUE(roles.set_mute(alice, static_cast<MuteType>(7), true, bob, 0, "x"));
    EXPECT_TRUE(roles.is_voice_muted(alice));
    // The 0 passed by this call replaced NOW + 5000.
    EXPECT_EQ(roles.mute_expires_at(alice), 0);

    ASSERT_TRUE(roles.set_mute(alice, MuteType::Voice, false, bob, 0, ""));
    // Lifting the last flag deletes the row.
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM server_mutes"), 0);
    // Unmuting a user with no row succeeds and writes nothing.
    EXPECT_TRUE(roles.set_mute(bob, MuteType::Both, false, alice, 0, ""));  // nothing to lift
    EXPECT_EQ(scalar(tdb.db(), "SELECT COUNT(*) FROM server_mutes"), 0);

    // An acting user that names no account writes nothing.
    EXPECT_FALSE(roles.set_mute(bob, MuteType::Text, true, 0, 0, ""));
    EXPECT_FALSE(roles.is_text_muted(bob));
}

}  // namespace
}  // namespace orvane::server
