// Role administration through its handlers: who may give, take away, create,
// change and delete which roles on whom, what each refusal says (and that it
// changes nothing), the audit rows, who hears of a change, and timed roles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/moderation_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

// Checks the role handlers on a live server whose SetUp makes user 1 the owner, gives the Admin
// role to owner, admin and admin2, and gives a moderator MANAGE_ROLES and KICK_USERS. It also
// creates weak, strong and empty roles carrying KICK_USERS, BAN_USERS and no bits. Table-driven
// cases send one request as a peer and read its single reply with answer. They then compare
// success, message text, roles held both in the cache and in user_roles, the audit_log row count,
// and which message types other clients received. kList and kPerms are the type codes those
// types_of comparisons use, for the role list and a member's own permissions.
constexpr uint16_t kList = static_cast<uint16_t>(MessageType::RoleListResponse);
constexpr uint16_t kPerms = static_cast<uint16_t>(MessageType::MyPermissions);

// Members are public so that table rows can point at them.
class RoleHandlers : public LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        owner = member("owner");  // user 1: the owner
        ASSERT_TRUE(server.is_owner(owner.session->user_id));
        admin = member("admin");
        admin2 = member("admin2");
        for (Peer* p : {&owner, &admin, &admin2})
            ASSERT_TRUE(server.roles->assign_role(p->session->user_id, ADMIN_ROLE_ID, 0));
        mod = moderator("mod", MANAGE_ROLES | KICK_USERS);
        plain = member("plain");
        target = member("target");
        weak = server.roles->create_role("weak", KICK_USERS, "#111111", 1);
        strong = server.roles->create_role("strong", BAN_USERS, "#222222", 2);
        empty = server.roles->create_role("empty", 0, "#333333", 3);
        ASSERT_TRUE(weak && strong && empty);
        drain_all();
    }

    uint32_t id(const Peer& p) const { return p.session->user_id; }
    int64_t audit_rows() { return scalar(*server.db, "SELECT COUNT(*) FROM audit_log"); }
    // The role must appear in the cached get_user_roles and in exactly one user_roles row, so a
    // cache that drifts from the table, or a duplicated row, fails the check.
    bool holds(uint32_t user, uint32_t role) {
        const auto roles = server.roles->get_user_roles(user);
        return std::find(roles.begin(), roles.end(), role) != roles.end() &&
               scalar(*server.db, "SELECT COUNT(*) FROM user_roles WHERE user_id = " + std::to_string(user) +
                                      " AND role_id = " + std::to_string(role)) == 1;
    }
    // Expects exactly one reply of the type among the frames before the pong and records a failure
    // otherwise. When none came it returns a default Response so the test can continue.
    template <class Response>
    Response answer(Peer& caller, MessageType type) {
        const auto frames = frames_before_pong(*caller.client);
        const auto replies = decode_all<Response>(frames, type);
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? Response{} : replies.front();
    }

    Peer owner, admin, admin2, mod, plain, target;
    uint32_t weak = 0, strong = 0, empty = 0;
};

TEST_F(RoleHandlers, AssignAndRemoveFollowTheCallersRightsAndTheTarget) {
    // Target starts with strong and weak and admin2 with weak, so removal cases have something to
    // take.
    ASSERT_TRUE(server.roles->assign_role(id(target), strong, 0));
    ASSERT_TRUE(server.roles->assign_role(id(target), weak, 0));
    ASSERT_TRUE(server.roles->assign_role(id(admin2), weak, 0));
    struct Case {
        const char* name;
        Peer* caller;
        Peer* to;  // null: an unknown user
        // This member pointer picks one of the fixture's role ids; when it is null, role_id is
        // used as given.
        uint32_t RoleHandlers::*role;
        uint32_t role_id;  // when `role` is null
        bool assign;
        const char* refusal;  // null: done
    };
    // Worked cases: the mod holds KICK_USERS, so weak and empty fall within his mask but strong
    // (BAN_USERS) does not. The admin's Admin role doesn't add KICK_USERS to his mask, so he can't
    // grant weak, yet he can give empty to another administrator. @everyone, user 4242 and role
    // 999 all get the same generic refusal.
    const std::vector<Case> cases = {
        {"member", &plain, &target, &RoleHandlers::empty, 0, true, "You don't have permission to manage roles"},
        {"mod grants stronger", &mod, &target, &RoleHandlers::strong, 0, true,
         "Cannot grant a role with permissions you don't have"},
        {"mod grants Admin", &mod, &target, nullptr, ADMIN_ROLE_ID, true,
         "Only the server owner can grant the Admin role"},
        {"mod on owner", &mod, &owner, &RoleHandlers::weak, 0, true, "Cannot modify the server owner's roles"},
        {"mod on administrator", &mod, &admin2, &RoleHandlers::weak, 0, false,
         "Cannot modify an administrator's roles"},
        {"mod takes stronger", &mod, &target, &RoleHandlers::strong, 0, false,
         "Cannot remove a role with permissions you don't have"},
        {"admin takes Admin", &admin, &admin2, nullptr, ADMIN_ROLE_ID, false,
         "Only the server owner can remove the Admin role"},
        {"admin grants beyond his mask", &admin, &target, &RoleHandlers::weak, 0, true,
         "Cannot grant a role with permissions you don't have"},
        {"admin on owner", &admin, &owner, &RoleHandlers::empty, 0, true, "Cannot modify the server owner's roles"},
        {"owner drops own Admin", &owner, &owner, nullptr, ADMIN_ROLE_ID, false,
         "Cannot remove Admin role from the server owner"},
        {"@everyone", &mod, &target, nullptr, EVERYONE_ROLE_ID, false, "Failed to update role assignment"},
        {"unknown user", &owner, nullptr, &RoleHandlers::weak, 0, true, "Failed to update role assignment"},
        {"unknown role", &owner, &target, nullptr, 999, true, "Failed to update role assignment"},
        {"mod grants weaker", &mod, &plain, &RoleHandlers::weak, 0, true, nullptr},
        {"mod takes weaker", &mod, &target, &RoleHandlers::weak, 0, false, nullptr},
        {"mod takes what is not held", &mod, &plain, &RoleHandlers::empty, 0, false, nullptr},
        {"admin on administrator", &admin, &admin2, &RoleHandlers::empty, 0, true, nullptr},
        {"owner grants stronger", &owner, &plain, &RoleHandlers::strong, 0, true, nullptr},
        {"owner takes Admin", &owner, &admin2, nullptr, ADMIN_ROLE_ID, false, nullptr},
        {"owner grants Admin", &owner, &plain, nullptr, ADMIN_ROLE_ID, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 4242 is an id that no member has.
        const uint32_t role = c.role ? this->*c.role : c.role_id;
        const uint32_t user = c.to ? id(*c.to) : 4242;
        // Holding is read before the call: a refusal must leave it unchanged, while success must
        // leave it equal to assign even when nothing was held ("mod takes what is not held").
        const bool held = holds(user, role);
        const int64_t audits = audit_rows();
        call(&OrvaneServer::handle_role_assign, *c.caller->session, RoleAssignRequest{user, role, c.assign, 0});
        const auto r = answer<RoleAssignResponse>(*c.caller, MessageType::RoleAssignResponse);
        EXPECT_EQ(r.success, c.refusal == nullptr);
        EXPECT_EQ(r.message, c.refusal ? c.refusal : "");
        EXPECT_EQ(holds(user, role), c.refusal ? held : c.assign);
        EXPECT_EQ(audit_rows(), audits + (c.refusal ? 0 : 1));
        // The unknown user has no client to inspect.
        if (!c.to) continue;
        // Only the target hears, and only of a change; nobody gets the role list.
        const auto types = types_of(frames_before_pong(*c.to->client));
        EXPECT_EQ(types, c.refusal ? std::vector<uint16_t>{} : std::vector<uint16_t>{kPerms});
        drain_all();
    }
    // The oldest audit row comes from the first accepted case, mod granting weak to plain, with
    // details "role <id>".
    EXPECT_EQ(text(*server.db, "SELECT action || '|' || target_type || '|' || target_id || '|' || details "
                               "FROM audit_log ORDER BY id LIMIT 1"),
              "role_assign|user|" + std::to_string(id(plain)) + "|role " + std::to_string(weak));
}

TEST_F(RoleHandlers, TheCallersOtherSessionGetsTheSameAnswer) {
    Peer second = connect();
    log_in(second.session->id, id(mod), "mod");
    drain_all();
    // The reply must reach both of mod's sessions, not only the one that sent the request.
    call(&OrvaneServer::handle_role_assign, *mod.session, RoleAssignRequest{id(plain), weak, true, 0});
    const auto first = answer<RoleAssignResponse>(mod, MessageType::RoleAssignResponse);
    const auto other = answer<RoleAssignResponse>(second, MessageType::RoleAssignResponse);
    EXPECT_TRUE(first.success && other.success);
}

TEST_F(RoleHandlers, CreateUpdateAndDeleteCheckInOrderAndAnnounce) {
    ASSERT_TRUE(server.roles->assign_role(id(target), weak, 0));
    const std::string long_name(65, 'n');
    struct Case {
        const char* name;
        Peer* caller;
        char op;  // 'c'reate, 'u'pdate, 'd'elete
        uint32_t role;
        std::string role_name;
        uint64_t bits;
        const char* refusal;
    };
    // Worked cases: "bad name" uses KICK_USERS, the bits weak already has, so only the
    // 65-character name is wrong. An update of unknown id 999 is accepted, audited and announced.
    // Id 0, like Admin, is refused as built-in on delete.
    const std::vector<Case> cases = {
        {"create by member", &plain, 'c', 0, "x", 0, "You don't have permission to manage roles"},
        {"create beyond mask", &mod, 'c', 0, "x", BAN_USERS, "Cannot create a role with permissions you don't have"},
        {"admin's mask is his roles'", &admin, 'c', 0, "x", BAN_USERS,
         "Cannot create a role with permissions you don't have"},
        {"empty name", &mod, 'c', 0, "", KICK_USERS, "Role name must be 1-64 characters"},
        {"long name", &owner, 'c', 0, long_name, 0, "Role name must be 1-64 characters"},
        {"taken name", &mod, 'c', 0, "weak", 0, "Failed to create role (name may already exist)"},
        {"update by member", &plain, 'u', weak, "w", 0, "You don't have permission to manage roles"},
        {"built-in by admin", &admin, 'u', EVERYONE_ROLE_ID, "all", 0, "Only the server owner can edit built-in roles"},
        {"stronger role", &mod, 'u', strong, "s", 0, "Cannot edit a role with permissions you don't have"},
        {"adds a bit", &mod, 'u', weak, "w", KICK_USERS | BAN_USERS,
         "Cannot edit a role with permissions you don't have"},
        {"bad name", &mod, 'u', weak, long_name, KICK_USERS, "Role name must be 1-64 characters"},
        {"to a taken name", &mod, 'u', weak, "empty", KICK_USERS, "Failed to update role"},
        {"delete Admin", &owner, 'd', ADMIN_ROLE_ID, "", 0, "Cannot delete built-in roles"},
        {"delete 0", &owner, 'd', 0, "", 0, "Cannot delete built-in roles"},
        {"delete stronger", &mod, 'd', strong, "", 0, "Cannot delete a role with permissions you don't have"},
        {"delete by member", &plain, 'd', weak, "", 0, "You don't have permission to manage roles"},
        {"create", &mod, 'c', 0, "fresh", KICK_USERS, nullptr},
        {"owner creates any", &owner, 'c', 0, "mighty", BAN_USERS, nullptr},
        {"update unknown id", &mod, 'u', 999, "ghost", 0, nullptr},
        {"owner edits @everyone", &owner, 'u', EVERYONE_ROLE_ID, "@everyone", 968247693343, nullptr},
        {"delete", &mod, 'd', weak, "", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto roles_before = server.roles->get_all_roles();
        const int64_t audits = audit_rows();
        bool success = false;
        std::string message;
        switch (c.op) {
            case 'c': {
                call(&OrvaneServer::handle_role_create, *c.caller->session,
                     RoleCreateRequest{c.role_name, c.bits, "#ABCDEF", 4});
                const auto r = answer<RoleCreateResponse>(*c.caller, MessageType::RoleCreateResponse);
                success = r.success;
                message = r.message;
                // A created role has a non-zero id exactly when creation succeeded.
                EXPECT_EQ(r.role_id != 0, r.success);
                break;
            }
            case 'u': {
                call(&OrvaneServer::handle_role_update, *c.caller->session,
                     RoleUpdateRequest{c.role, c.role_name, c.bits, "#ABCDEF"});
                const auto r = answer<RoleUpdateResponse>(*c.caller, MessageType::RoleUpdateResponse);
                success = r.success;
                message = r.message;
                break;
            }
            default: {
                call(&OrvaneServer::handle_role_delete, *c.caller->session, RoleDeleteRequest{c.role});
                const auto r = answer<RoleDeleteResponse>(*c.caller, MessageType::RoleDeleteResponse);
                success = r.success;
                message = r.message;
            }
        }
        EXPECT_EQ(success, c.refusal == nullptr);
        EXPECT_EQ(message, c.refusal ? c.refusal : "");
        EXPECT_EQ(audit_rows(), audits + (c.refusal ? 0 : 1));
        if (c.refusal) {
            // A refusal neither adds nor removes roles.
            EXPECT_EQ(server.roles->get_all_roles().size(), roles_before.size());
        }
        // Everyone hears of a change: the list, and for an update or a delete
        // each one's own permissions after it.
        std::vector<uint16_t> heard;
        // On success the target hears the role list, and for an update or delete also its own
        // permissions. A refusal sends it nothing.
        if (!c.refusal) heard = c.op == 'c' ? std::vector<uint16_t>{kList} : std::vector<uint16_t>{kList, kPerms};
        EXPECT_EQ(types_of(frames_before_pong(*target.client)), heard);
        drain_all();
    }
    // The deleted role is gone with its assignments, from the rows and the cache.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM user_roles WHERE role_id = " + std::to_string(weak)), 0);
    EXPECT_FALSE(holds(id(target), weak));
    // The first audit row is the first accepted case, the creation of "fresh".
    EXPECT_EQ(text(*server.db, "SELECT action || '|' || target_type || '|' || target_name FROM audit_log "
                               "ORDER BY id LIMIT 1"),
              "role_create|role|fresh");
}

// Every role carrying ADMINISTRATOR, whatever else it holds, is made, widened,
// given and taken away by the owner alone: an administrator cannot mint
// administrators through a role of his own.
TEST_F(RoleHandlers, OnlyTheOwnerHandsOutAdministrator) {
    // Two extra roles carry ADMINISTRATOR, one alone and one with KICK_USERS, beside the built-in
    // Admin.
    const uint32_t bit_only = server.roles->create_role("bit only", ADMINISTRATOR, "#444444", 4);
    const uint32_t bit_and_kick = server.roles->create_role("bit and kick", ADMINISTRATOR | KICK_USERS, "#555555", 5);
    ASSERT_TRUE(bit_only && bit_and_kick);
    struct Carrier {
        const char* name;
        uint32_t role;
        uint64_t bits;
    };
    const Carrier carriers[] = {
        {"Admin", ADMIN_ROLE_ID, ADMINISTRATOR},
        {"bit only", bit_only, ADMINISTRATOR},
        {"bit and kick", bit_and_kick, ADMINISTRATOR | KICK_USERS},
    };
    // Target holds all three carriers so the Remove cases have something to take.
    for (const Carrier& c : carriers) ASSERT_TRUE(server.roles->assign_role(id(target), c.role, 0));
    drain_all();

    enum Op { Create, Update, AddBit, Assign, Remove };
    int fresh = 0;
    for (const Carrier& c : carriers) {
        for (Peer* caller : {&admin, &mod, &owner}) {  // the owner last: his removal ends the target's hold
            const bool by_owner = caller == &owner;
            // For every op only the owner succeeds; the others must get the refusal text chosen
            // inside that op's case.
            for (Op op : {Create, Update, AddBit, Assign, Remove}) {
                SCOPED_TRACE(std::string(c.name) + " / " + caller->session->username + " / op " + std::to_string(op));
                const auto roles_before = server.roles->get_all_roles();
                bool success = false;
                std::string message, refusal;
                switch (op) {
                    case Create: {
                        refusal = "Cannot create a role with permissions you don't have";
                        call(&OrvaneServer::handle_role_create, *caller->session,
                             RoleCreateRequest{"new " + std::to_string(++fresh), c.bits, "#ABCDEF", 6});
                        const auto r = answer<RoleCreateResponse>(*caller, MessageType::RoleCreateResponse);
                        success = r.success;
                        message = r.message;
                        break;
                    }
                    case Update:
                    case AddBit: {
                        // Update: the carrier itself, renamed to its own name; AddBit: a
                        // plain role given the carrier's bits.
                        uint32_t role = c.role;
                        std::string name = c.name;
                        // Admin is built in, so a non-owner edit of it gets the built-in refusal;
                        // the other carriers get the mask refusal.
                        refusal = c.role == ADMIN_ROLE_ID ? "Only the server owner can edit built-in roles"
                                                          : "Cannot edit a role with permissions you don't have";
                        if (op == AddBit) {
                            name = "plain " + std::to_string(++fresh);
                            role = server.roles->create_role(name, KICK_USERS, "#666666", 7);
                            // The plain role's refusal is always the mask one, whichever carrier's
                            // bits it is offered.
                            refusal = "Cannot edit a role with permissions you don't have";
                        }
                        call(&OrvaneServer::handle_role_update, *caller->session,
                             RoleUpdateRequest{role, name, c.bits, "#ABCDEF"});
                        const auto r = answer<RoleUpdateResponse>(*caller, MessageType::RoleUpdateResponse);
                        success = r.success;
                        message = r.message;
                        const uint64_t stored = static_cast<uint64_t>(
                            scalar(*server.db, "SELECT permissions FROM roles WHERE id = " + std::to_string(role)));
                        // After the call, ADMINISTRATOR is in the stored bits exactly when the
                        // role already had it (Update) or the owner added it.
                        EXPECT_EQ((stored & ADMINISTRATOR) != 0, op == Update || by_owner);
                        break;
                    }
                    case Assign:
                    case Remove: {
                        const bool assign = op == Assign;
                        refusal = assign ? "Only the server owner can grant the Admin role"
                                         : "Only the server owner can remove the Admin role";
                        // Grants go to plain, who holds no carrier; removals go to target, who
                        // holds all three.
                        Peer& to = assign ? plain : target;
                        call(&OrvaneServer::handle_role_assign, *caller->session,
                             RoleAssignRequest{id(to), c.role, assign, 0});
                        const auto r = answer<RoleAssignResponse>(*caller, MessageType::RoleAssignResponse);
                        success = r.success;
                        message = r.message;
                        // The owner's call takes effect. For the others nothing changes, so plain
                        // still lacks the role and target still holds it.
                        EXPECT_EQ(holds(id(to), c.role), by_owner ? assign : !assign);
                        break;
                    }
                }
                EXPECT_EQ(success, by_owner);
                EXPECT_EQ(message, by_owner ? "" : refusal);
                // AddBit creates its plain role itself, so the role count grows even when the edit
                // is refused.
                if (!by_owner && op != AddBit) {
                    EXPECT_EQ(server.roles->get_all_roles().size(), roles_before.size());
                }
                drain_all();
            }
        }
        // The owner's grant is undone so that the next carrier starts alike.
        ASSERT_TRUE(server.roles->remove_role(id(plain), c.role));
    }
    // What a refused administrator could not do, the plain member cannot either.
    EXPECT_FALSE(server.roles->has_permission(id(plain), ADMINISTRATOR));
}

// A taken name and an unknown account or role are expected refusals: they
// answer as before and leave no database error on standard error.
TEST_F(RoleHandlers, ExpectedRefusalsPrintNoDatabaseError) {
    // Standard error is captured across all four refused calls and then searched for "[DB]".
    testing::internal::CaptureStderr();
    // "weak" already exists from SetUp; the update below collides by renaming weak to "strong".
    call(&OrvaneServer::handle_role_create, *owner.session, RoleCreateRequest{"weak", 0, "#ABCDEF", 4});
    const auto created = answer<RoleCreateResponse>(owner, MessageType::RoleCreateResponse);
    call(&OrvaneServer::handle_role_update, *owner.session, RoleUpdateRequest{weak, "strong", KICK_USERS, "#ABCDEF"});
    const auto updated = answer<RoleUpdateResponse>(owner, MessageType::RoleUpdateResponse);
    call(&OrvaneServer::handle_role_assign, *owner.session, RoleAssignRequest{4242, weak, true, 0});
    const auto to_nobody = answer<RoleAssignResponse>(owner, MessageType::RoleAssignResponse);
    call(&OrvaneServer::handle_role_assign, *owner.session, RoleAssignRequest{id(target), 999, true, 0});
    const auto no_role = answer<RoleAssignResponse>(owner, MessageType::RoleAssignResponse);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(created.message, "Failed to create role (name may already exist)");
    EXPECT_EQ(updated.message, "Failed to update role");
    EXPECT_EQ(to_nobody.message, "Failed to update role assignment");
    EXPECT_EQ(no_role.message, "Failed to update role assignment");
    EXPECT_FALSE(created.success || updated.success || to_nobody.success || no_role.success);
    EXPECT_EQ(err.find("[DB]"), std::string::npos) << err;
    // The refused rename left weak's name as it was.
    EXPECT_EQ(text(*server.db, "SELECT name FROM roles WHERE id = " + std::to_string(weak)), "weak");
    // No refusal wrote an audit row.
    EXPECT_EQ(audit_rows(), 0);
}

TEST_F(RoleHandlers, TheListNamesEveryRoleAndWhoHoldsIt) {
    ASSERT_TRUE(server.roles->assign_role(id(target), strong, 0));
    // Any plain member may ask for the list.
    server.handle_role_list_request(*plain.session);
    const auto list = answer<RoleListResponse>(plain, MessageType::RoleListResponse);
    EXPECT_EQ(list.roles.size(), server.roles->get_all_roles().size());
    const auto held = std::find_if(list.members.begin(), list.members.end(),
                                   [&](const MemberRoleInfo& m) { return m.user_id == id(target); });
    ASSERT_NE(held, list.members.end());
    EXPECT_NE(std::find(held->role_ids.begin(), held->role_ids.end(), strong), held->role_ids.end());

    // A request that does not decode gets nothing.
    const std::vector<uint8_t> cut = {1, 0};
    // The two bytes {1, 0} are too short for every one of these requests. Each handler given them
    // sends nothing back, not even a refusal.
    for (auto handler : {&OrvaneServer::handle_role_assign, &OrvaneServer::handle_role_create,
                         &OrvaneServer::handle_role_update, &OrvaneServer::handle_role_delete}) {
        BinaryReader r(cut);
        (server.*handler)(*owner.session, r);
    }
    EXPECT_TRUE(frames_before_pong(*owner.client).empty());
}

TEST_F(RoleHandlers, ATimedRoleIsCutToAYearAndTheSweepEndsIt) {
    const int64_t before = now_ms();
    // 600000 exceeds a year of 525600 minutes, so the requested duration is clamped.
    call(&OrvaneServer::handle_role_assign, *mod.session, RoleAssignRequest{id(target), weak, true, 600000});
    ASSERT_TRUE(answer<RoleAssignResponse>(mod, MessageType::RoleAssignResponse).success);
    const int64_t expires = scalar(*server.db, "SELECT expires_at FROM user_roles WHERE role_id = " +
                                                   std::to_string(weak));
    // The expiry must lie 525600 × 60000 ms after a time taken before the call and no later than
    // that span after one taken after it.
    EXPECT_GE(expires, before + 525600LL * 60000);
    EXPECT_LE(expires, now_ms() + 525600LL * 60000);
    // The audit renders the clamped length as 8760 hours, which is 525600 / 60.
    EXPECT_EQ(text(*server.db, "SELECT details FROM audit_log WHERE action = 'role_assign'"),
              "role " + std::to_string(weak) + " for 8760 hours");

    // Ran out: the sweep takes it away, audits it for "System" and tells the member.
    exec("UPDATE user_roles SET expires_at = 1 WHERE role_id = " + std::to_string(weak));
    // An expires_at of 1 ms lies in the past, so the sweep that follows must take the role away.
    drain_all();
    server.sweep_expired_roles();
    EXPECT_FALSE(holds(id(target), weak));
    EXPECT_EQ(text(*server.db, "SELECT actor_id || '|' || actor_name || '|' || target_id || '|' || details "
                               "FROM audit_log WHERE action = 'role_expired'"),
              "0|System|" + std::to_string(id(target)) + "|role " + std::to_string(weak));
    // The target hears only its own permissions, not the role list.
    EXPECT_EQ(types_of(frames_before_pong(*target.client)), std::vector<uint16_t>{kPerms});
}

}  // namespace
}  // namespace orvane::server::test
