// Timed tasks of administration: expired bans and timed roles, and the
// announcement of a mute change.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/protocol/moderation_records.h"
#include "server/admin/ban_store.h"
#include "server/auth/role_manager.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::sweep_expired_bans() {
    const int64_t now = now_ms();
    // Removes the user bans that have expired by now; the result lists the removed ids and whether
    // the pass finished.
    const auto users = admin::remove_expired_user_bans(*db, now);
    // Removed ids are printed even when the pass stopped early.
    for (uint32_t user_id : users.removed) std::printf("[Server] Auto-unban: user #%u (ban expired)\n", user_id);
    if (!users.complete) return;  // the database is failing: the next pass tries again
    // IP bans are swept only after a complete user pass; their own completeness is not looked at
    // here.
    for (const std::string& ip : admin::remove_expired_ip_bans(*db, now).removed)
        std::printf("[Server] Auto-unban IP: %s (ban expired)\n", ip.c_str());
}

void OrvaneServer::sweep_expired_roles() {
    for (const auto& [user_id, role_id] : roles->remove_expired_roles(now_ms())) {
        // Each expired pair is audited with actor 0 named System, and the holder's permissions are
        // sent again.
        log_audit(0, "System", "role_expired", "user", user_id, "", "role " + std::to_string(role_id));
        send_permissions_to_user(user_id);
    }
}

void OrvaneServer::broadcast_mute_state(uint32_t user_id, MuteType type, bool muted, uint32_t by_user,
                                        int64_t expires_at, const std::string& reason) {
    // The mute is announced to every session without a filter, and then the muted user's
    // permissions are sent again.
    to_sessions(*this, MessageType::UserMuteBroadcast,
                UserMuteBroadcast{user_id, static_cast<uint8_t>(type), muted, by_user,
                                  static_cast<uint64_t>(expires_at), reason});
    send_permissions_to_user(user_id);
}

}  // namespace orvane::server
