/*
 * Works out a user's permission bits inside a channel from role masks and per-channel override
 * rows, and reads and writes those rows. user_has_channel_access first decides visibility from the
 * channel's private and encrypted flags and a membership read. It then requires the wanted bit
 * both in the plain role mask and in the mask compute_channel_permissions folds from the
 * overrides.
 */
#include "server/channels/channel_access.h"

#include <algorithm>
#include <vector>

#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/net/client_session.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"

namespace orvane::server::channels {

uint64_t compute_channel_permissions(OrvaneServer& server, uint32_t user_id, uint32_t channel_id) {
    const uint64_t mask = server.roles->get_user_permissions(user_id);
    // Administrators return before any override is read, so no deny can take bits from them.
    if ((mask & ADMINISTRATOR) != 0) return mask;
    const std::vector<uint32_t> roles = server.roles->get_user_roles(user_id);
    auto stmt = server.db->prepare("SELECT role_id, allow, deny FROM channel_permission_overrides WHERE channel_id = ?");
    // If preparing fails, the plain role mask is returned with no overrides applied.
    if (!stmt.valid()) return mask;
    stmt.bind_int64(1, channel_id);
    uint64_t allow = 0;
    uint64_t deny = 0;
    while (stmt.step()) {
        // Compared whole, so a stored id past 32 bits matches no role.
        const int64_t role = stmt.col_int64(0);
        const bool applies =
            role == 0 || std::any_of(roles.begin(), roles.end(), [role](uint32_t r) { return role == r; });
        if (!applies) continue;
        // Allow and deny bits from all rows that apply are ORed together, and deny wins over
        // allow. Example: mask 0b011, allow 0b100, deny 0b001 gives 0b110.
        allow |= stmt.col_u64(1);
        deny |= stmt.col_u64(2);
    }
    return (mask | allow) & ~deny;
}

bool user_has_channel_access(OrvaneServer& server, uint32_t user_id, uint32_t channel_id, uint64_t wanted) {
    bool found = false;
    const bool is_private = server.channels->is_private(channel_id, found);
    if (!found) return false;
    const bool is_encrypted = server.channels->is_encrypted(channel_id);
    const bool admin = server.roles->has_permission(user_id, ADMINISTRATOR);
    // Administrators see private channels without a membership row, but an
    // encrypted one only as members: its key is wrapped for members alone.
    // One membership read answers both rules.
    const bool needs_membership = is_encrypted || (is_private && !admin);
    if (needs_membership && !server.channels->is_channel_member(channel_id, user_id)) return false;
    // A wanted of 0 asks only whether the user sees the channel.
    if (wanted == 0) return true;
    // The role mask first, so an allow override cannot add a bit.
    if (!server.roles->has_permission(user_id, wanted)) return false;
    // Any one of the wanted bits is enough here. For wanted 0b110, a channel mask holding only
    // 0b010 passes.
    return (wanted & compute_channel_permissions(server, user_id, channel_id)) != 0;
}

bool require_channel_access(OrvaneServer& server, const ClientSession& session, uint32_t channel_id,
                            uint64_t wanted) {
    return user_has_channel_access(server, session.user_id, channel_id, wanted);
}

std::optional<std::vector<ChannelPermOverride>> list_overrides(Database& db, uint32_t channel_id) {
    auto stmt = db.prepare("SELECT channel_id, role_id, allow, deny FROM channel_permission_overrides WHERE channel_id = ?");
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_int64(1, channel_id);
    std::vector<ChannelPermOverride> rows;
    // The u16 count of the reply bounds the list.
    while (stmt.step() && rows.size() < 65535) {
        rows.push_back({static_cast<uint32_t>(stmt.col_int64(0)), static_cast<uint32_t>(stmt.col_int64(1)),
                        static_cast<uint64_t>(stmt.col_int64(2)), static_cast<uint64_t>(stmt.col_int64(3))});
    }
    return rows;
}

bool store_override(Database& db, const ChannelPermOverride& row) {
    // A row with neither allow nor deny would change nothing, so it is deleted instead of stored.
    if (row.allow == 0 && row.deny == 0) {
        auto stmt = db.prepare("DELETE FROM channel_permission_overrides WHERE channel_id = ? AND role_id = ?");
        stmt.bind_int64(1, row.channel_id);
        stmt.bind_int64(2, row.role_id);
        return stmt.execute();
    }
    auto stmt = db.prepare(
        "INSERT OR REPLACE INTO channel_permission_overrides (channel_id, role_id, allow, deny) VALUES (?, ?, ?, ?)");
    stmt.bind_int64(1, row.channel_id);
    stmt.bind_int64(2, row.role_id);
    // The unsigned masks are stored as signed 64-bit values; list_overrides casts them back, so
    // the bit pattern survives the round trip.
    stmt.bind_int64(3, static_cast<int64_t>(row.allow));
    stmt.bind_int64(4, static_cast<int64_t>(row.deny));
    return stmt.execute();
}

}  // namespace orvane::server::channels
