// RoleManager: loading, permissions, roles and assignments.
#include "server/auth/role_manager.h"

#include <cstdio>

#include "common/clock.h"
#include "server/db/database.h"

namespace orvane::server {

// An empty Clock falls back to now_ms. The clock is read only to stamp muted_at when a mute is
// written.
RoleManager::RoleManager(Database& db, Clock clock) : db_(db), clock_(clock ? std::move(clock) : Clock(now_ms)) {}

// The three tables load in turn. A failed prepare returns at once, with the tables before it
// already cached. Assignments load whatever their expires_at, so an assignment that is past due
// counts as held until remove_expired_roles deletes it.
bool RoleManager::load_from_db() {
    owner_.check();
    auto roles = db_.prepare("SELECT id, name, permissions, color, position, icon_data FROM roles");
    if (!roles.valid()) return false;
    while (roles.step()) {
        RoleDescriptor r;
        r.id = roles.col_u32(0);
        r.name = roles.col_text(1);
        r.permissions = roles.col_u64(2);
        r.color = roles.col_text(3);
        r.position = roles.col_u32(4);
        r.icon = roles.col_blob(5);
        roles_[r.id] = std::move(r);
    }

    auto assignments = db_.prepare("SELECT user_id, role_id FROM user_roles");
    if (!assignments.valid()) return false;
    while (assignments.step())
        user_roles_[assignments.col_u32(0)].insert(
            assignments.col_u32(1));

    // COALESCE turns a NULL expiry into 0, the cache's value for no expiry.
    auto mutes = db_.prepare(
        "SELECT user_id, text_muted, voice_muted, soundboard_muted, COALESCE(expires_at, 0) FROM server_mutes");
    if (!mutes.valid()) return false;
    while (mutes.step()) {
        MuteState m;
        m.text_muted = mutes.col_int64(1) != 0;
        m.voice_muted = mutes.col_int64(2) != 0;
        m.soundboard_muted = mutes.col_int64(3) != 0;
        m.expires_at = mutes.col_int64(4);
        mutes_[mutes.col_u32(0)] = m;
    }

    // The second figure counts users with at least one assignment, not assignment rows.
    std::printf("[Roles] Loaded %zu roles, %zu user assignments\n", roles_.size(), user_roles_.size());
    return true;
}

void RoleManager::set_owner_user_id(uint32_t user_id) {
    owner_.check();
    owner_user_id_ = user_id;
}

// The mask starts from @everyone's permissions whether or not the user holds that role, then ORs
// in each held role that is still cached. For example, @everyone 0x1 plus a held role with 0x4
// gives 0x5, and a user with no assignments gets 0x1.
uint64_t RoleManager::get_user_permissions(uint32_t user_id) {
    owner_.check();
    uint64_t mask = 0;
    if (auto everyone = roles_.find(EVERYONE_ROLE_ID); everyone != roles_.end()) mask = everyone->second.permissions;
    auto held = user_roles_.find(user_id);
    if (held == user_roles_.end()) return mask;
    for (uint32_t role_id : held->second) {
        auto role = roles_.find(role_id);
        if (role != roles_.end()) mask |= role->second.permissions;
    }
    return mask;
}

// With mask 0x5 and wanted 0x2 the AND is 0 and the check fails; wanted 0x6 leaves 0x4 and passes.
// When wanted is 0 only ADMINISTRATOR can match.
bool RoleManager::has_permission(uint32_t user_id, uint64_t wanted) {
    return (get_user_permissions(user_id) & (wanted | ADMINISTRATOR)) != 0;
}

// The ids come from an unordered set, so their order is unspecified. @everyone is appended once,
// and only when it is not already held.
std::vector<uint32_t> RoleManager::get_user_roles(uint32_t user_id) {
    owner_.check();
    std::vector<uint32_t> ids;
    if (auto held = user_roles_.find(user_id); held != user_roles_.end())
        ids.assign(held->second.begin(), held->second.end());
    bool has_everyone = false;
    for (uint32_t id : ids) has_everyone = has_everyone || id == EVERYONE_ROLE_ID;
    if (!has_everyone) ids.push_back(EVERYONE_ROLE_ID);
    return ids;
}

std::vector<RoleDescriptor> RoleManager::get_all_roles() {
    owner_.check();
    std::vector<RoleDescriptor> out;
    out.reserve(roles_.size());
    for (const auto& [id, role] : roles_) out.push_back(role);
    return out;
}

// A user whose roles were all removed keeps an entry with an empty list, because remove_role and
// delete_role erase from the set but leave its key.
std::vector<RoleManager::MemberRoles> RoleManager::get_all_user_roles() {
    owner_.check();
    std::vector<MemberRoles> out;
    out.reserve(user_roles_.size());
    for (const auto& [user_id, held] : user_roles_)
        out.push_back(MemberRoles{user_id, std::vector<uint32_t>(held.begin(), held.end())});
    return out;
}

// except_id lets a role keep its own name on update. create_role passes 0, which compares against
// every row whose id is not 0.
bool RoleManager::name_taken(const std::string& name, uint32_t except_id) {
    auto stmt = db_.prepare("SELECT 1 FROM roles WHERE name = ? AND id != ?");
    if (!stmt.valid()) return false;  // the write then meets the same fault and says so
    stmt.bind_text(1, name);
    stmt.bind_int64(2, except_id);
    return stmt.step();
}

bool RoleManager::role_exists(uint32_t role_id) {
    auto stmt = db_.prepare("SELECT 1 FROM roles WHERE id = ?");
    if (!stmt.valid()) return true;  // as above: let the write report it
    stmt.bind_int64(1, role_id);
    return stmt.step();
}

// Permissions are cast to int64 to be bound; the cast keeps all 64 bits, and load_from_db reads
// them back with col_u64. The new cache entry starts with no icon.
uint32_t RoleManager::create_role(const std::string& name, uint64_t permissions, const std::string& color,
                                  uint32_t position) {
    owner_.check();
    if (name_taken(name, 0)) return 0;
    auto stmt = db_.prepare("INSERT INTO roles (name, permissions, color, position) VALUES (?, ?, ?, ?)");
    if (!stmt.valid()) return 0;
    stmt.bind_text(1, name);
    stmt.bind_int64(2, static_cast<int64_t>(permissions));
    stmt.bind_text(3, color);
    stmt.bind_int64(4, position);
    if (!stmt.execute()) return 0;
    const auto id = static_cast<uint32_t>(stmt.last_insert_id());
    roles_[id] = RoleDescriptor{id, name, permissions, color, position, {}};
    return id;
}

// Position and icon are left unchanged. The call returns true even when no row has that id,
// because the statement still ran, and the cache is touched only if the role is cached.
bool RoleManager::update_role(uint32_t role_id, const std::string& name, uint64_t permissions,
                              const std::string& color) {
    owner_.check();
    if (name_taken(name, role_id)) return false;
    auto stmt = db_.prepare("UPDATE roles SET name = ?, permissions = ?, color = ? WHERE id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_text(1, name);
    stmt.bind_int64(2, static_cast<int64_t>(permissions));
    stmt.bind_text(3, color);
    stmt.bind_int64(4, role_id);
    if (!stmt.execute()) return false;
    if (auto it = roles_.find(role_id); it != roles_.end()) {
        it->second.name = name;
        it->second.permissions = permissions;
        it->second.color = color;
    }
    return true;
}

bool RoleManager::update_role_icon(uint32_t role_id, const std::vector<uint8_t>& icon) {
    owner_.check();
    auto stmt = db_.prepare("UPDATE roles SET icon_data = ? WHERE id = ?");
    if (!stmt.valid()) return false;
    // An empty icon is stored as NULL rather than as an empty blob.
    if (icon.empty())
        stmt.bind_null(1);
    else
        stmt.bind_blob(1, icon);
    stmt.bind_int64(2, role_id);
    if (!stmt.execute()) return false;
    if (auto it = roles_.find(role_id); it != roles_.end()) it->second.icon = icon;
    return true;
}

bool RoleManager::delete_role(uint32_t role_id) {
    owner_.check();
    if (role_id <= ADMIN_ROLE_ID) return false;  // 0, @everyone and Admin stay
    {
        // Assignments and role go together, so the caches below never outlive rows.
        Transaction tx(db_);
        if (!tx.active()) return false;
        auto unassign = db_.prepare("DELETE FROM user_roles WHERE role_id = ?");
        if (!unassign.valid()) return false;
        unassign.bind_int64(1, role_id);
        if (!unassign.execute()) return false;
        auto stmt = db_.prepare("DELETE FROM roles WHERE id = ?");
        if (!stmt.valid()) return false;
        stmt.bind_int64(1, role_id);
        if (!stmt.execute() || !tx.commit()) return false;
    }
    // The caches change only after the commit succeeds. Every user's set drops the role, and their
    // keys stay.
    roles_.erase(role_id);
    for (auto& [user_id, held] : user_roles_) held.erase(role_id);
    return true;
}

// Existence is read from the rows, not the cache. Reassigning a held role goes through ON CONFLICT
// and only replaces its expiry, and inserting into the cached set again changes nothing.
bool RoleManager::assign_role(uint32_t user_id, uint32_t role_id, int64_t expires_at) {
    owner_.check();
    if (!role_exists(role_id)) return false;
    auto stmt = db_.prepare(
        "INSERT INTO user_roles (user_id, role_id, expires_at) VALUES (?, ?, ?) ON CONFLICT(user_id, role_id) DO "
        "UPDATE SET expires_at = excluded.expires_at");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, user_id);
    stmt.bind_int64(2, role_id);
    stmt.bind_int64(3, role_id == EVERYONE_ROLE_ID ? 0 : expires_at);  // @everyone never expires
    if (!stmt.execute()) return false;
    user_roles_[user_id].insert(role_id);
    return true;
}

bool RoleManager::assign_default_roles(uint32_t user_id) {
    bool ok = assign_role(user_id, EVERYONE_ROLE_ID, 0);
    // The owner id comes from set_owner_user_id (default 1), so it must be set before the owner's
    // account gets its defaults.
    if (user_id == owner_user_id_) ok = assign_role(user_id, ADMIN_ROLE_ID, 0);
    return ok;
}

bool RoleManager::remove_role(uint32_t user_id, uint32_t role_id) {
    owner_.check();
    // @everyone can never be removed. Afterwards the user's cache entry stays, possibly as an
    // empty set.
    if (role_id == EVERYONE_ROLE_ID) return false;
    auto stmt = db_.prepare("DELETE FROM user_roles WHERE user_id = ? AND role_id = ?");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, user_id);
    stmt.bind_int64(2, role_id);
    if (!stmt.execute()) return false;
    if (auto it = user_roles_.find(user_id); it != user_roles_.end()) it->second.erase(role_id);
    return true;
}

bool RoleManager::delete_user_roles(uint32_t user_id) {
    owner_.check();
    // Unlike the other writes, this one leaves the cache alone so that the account-deleting caller
    // can roll back and then call forget_user.
    auto stmt = db_.prepare("DELETE FROM user_roles WHERE user_id = ?");
    stmt.bind_int64(1, user_id);
    return stmt.execute();
}

void RoleManager::forget_user(uint32_t user_id) {
    owner_.check();
    user_roles_.erase(user_id);
}

std::vector<std::pair<uint32_t, int64_t>> RoleManager::get_user_role_expiries(uint32_t user_id) {
    owner_.check();
    std::vector<std::pair<uint32_t, int64_t>> out;
    // Role 1 (@everyone) is left out, and rows come sorted by role id. An expiry of 0 means
    // permanent.
    auto stmt = db_.prepare(
        "SELECT role_id, expires_at FROM user_roles WHERE user_id = ? AND role_id != 1 ORDER BY role_id");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, user_id);
    while (stmt.step()) out.emplace_back(stmt.col_u32(0), stmt.col_int64(1));
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> RoleManager::remove_expired_roles(int64_t now_ms) {
    std::vector<std::pair<uint32_t, uint32_t>> due;
    {
        auto stmt = db_.prepare("SELECT user_id, role_id FROM user_roles WHERE expires_at > 0 AND expires_at <= ?");
        if (!stmt.valid()) return due;
        stmt.bind_int64(1, now_ms);
        while (stmt.step())
            due.emplace_back(stmt.col_u32(0), stmt.col_u32(1));
    }
    std::vector<std::pair<uint32_t, uint32_t>> removed;
    for (const auto& [user_id, role_id] : due) {
        // Each removal goes through remove_role, which refuses @everyone and updates the cache. A
        // pair is reported only if its delete ran.
        if (remove_role(user_id, role_id)) removed.emplace_back(user_id, role_id);
    }
    return removed;
}

}  // namespace orvane::server
