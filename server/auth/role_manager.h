// The role store: every role with its 64-bit permission mask, the roles of
// every user, every user's server-wide mute and the owner's id, answering the
// permission and mute questions that dispatch and the handlers ask on every
// message.
//
// The database comes first: every change runs its statement, and the caches
// follow only when the statement ran. Questions are answered from the caches
// alone. Rows other code deletes with its own SQL stay cached until restart.
// Writes return whether the statement ran, not whether a row changed; a write
// the table's constraints would refuse (a taken role name, an unknown role)
// is refused before it runs, so that no database error is printed for it.
//
// Threads: main thread only; checked in checking builds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/owner_thread.h"
#include "common/protocol/shared_records.h"
#include "server/auth/mute_type.h"
#include "server/auth/permissions.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

class RoleManager {
public:
    using Clock = std::function<int64_t()>;  // wall-clock ms since the epoch

    // One expiry covers every flag of the user.
    struct MuteState {
        bool text_muted = false;
        bool voice_muted = false;
        bool soundboard_muted = false;
        int64_t expires_at = 0;  // ms since the epoch; 0 = none
    };

    // The roles held by one user as the role list reports them (without the
    // implicit @everyone).
    struct MemberRoles {
        uint32_t user_id = 0;
        std::vector<uint32_t> role_ids;
    };

    explicit RoleManager(Database& db, Clock clock = {});
    RoleManager(const RoleManager&) = delete;
    RoleManager& operator=(const RoleManager&) = delete;

    // Fills the caches; false when a statement cannot be prepared (start-up
    // then fails). Runs before any connection is accepted.
    bool load_from_db();
    void set_owner_user_id(uint32_t user_id);

    // Permissions
    uint64_t get_user_permissions(uint32_t user_id);
    // True when the user's mask shares a bit with `wanted | ADMINISTRATOR`.
    // Callers ask auth::has_server_right (rights.h), which answers with this.
    bool has_permission(uint32_t user_id, uint64_t wanted);
    std::vector<uint32_t> get_user_roles(uint32_t user_id);  // always includes 1
    std::vector<RoleDescriptor> get_all_roles();
    std::vector<MemberRoles> get_all_user_roles();

    // Roles
    uint32_t create_role(const std::string& name, uint64_t permissions, const std::string& color,
                         uint32_t position);  // 0 on failure or a taken name
    // False also for a name another role holds.
    bool update_role(uint32_t role_id, const std::string& name, uint64_t permissions, const std::string& color);
    bool update_role_icon(uint32_t role_id, const std::vector<uint8_t>& icon);
    // Deletes the role with its assignments, both or neither; false for 0, 1 and 2.
    bool delete_role(uint32_t role_id);

    // Assignments (expiries live only in the database; 0 = permanent). An
    // unknown role is refused; the caller checks the account (users has
    // another owner).
    bool assign_role(uint32_t user_id, uint32_t role_id, int64_t expires_at);
    bool assign_default_roles(uint32_t user_id);
    bool remove_role(uint32_t user_id, uint32_t role_id);  // false for role 1
    // Drops the user's cached roles (their rows were rolled back with the account).
    void forget_user(uint32_t user_id);
    // Deletes every assignment of the user, for a caller deleting the account
    // in its own transaction; the cache is left to that caller (forget_user).
    bool delete_user_roles(uint32_t user_id);
    std::vector<std::pair<uint32_t, int64_t>> get_user_role_expiries(uint32_t user_id);
    // Removes every assignment due at `now_ms`; returns each (user, role) whose
    // delete ran, in the order found.
    std::vector<std::pair<uint32_t, uint32_t>> remove_expired_roles(int64_t now_ms);

    // Mutes
    bool set_mute(uint32_t user_id, MuteType type, bool muted, uint32_t by_user, int64_t expires_at,
                  const std::string& reason);
    bool is_text_muted(uint32_t user_id);
    bool is_voice_muted(uint32_t user_id);
    bool is_soundboard_muted(uint32_t user_id);
    int64_t mute_expires_at(uint32_t user_id);
    // Ends every mute whose expiry is due at `now_ms`; returns the users. Until
    // this runs an expired mute still counts.
    std::vector<uint32_t> expire_mutes(int64_t now_ms);

private:
    MuteState mute_state(uint32_t user_id);
    // Read from the rows, not the caches (see above). When the read cannot be
    // prepared both answer so that the write goes ahead and reports.
    bool name_taken(const std::string& name, uint32_t except_id);
    bool role_exists(uint32_t role_id);

    Database& db_;
    Clock clock_;
    OwnerThread owner_{"role store"};
    uint32_t owner_user_id_ = 1;
    std::unordered_map<uint32_t, RoleDescriptor> roles_;
    std::unordered_map<uint32_t, std::unordered_set<uint32_t>> user_roles_;
    std::unordered_map<uint32_t, MuteState> mutes_;
};

}  // namespace orvane::server
