// The online-user list every logged-in member keeps.
#include <set>

#include "common/protocol/presence_records.h"
#include "server/core/connection_manager.h"
#include "server/core/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

// One entry per user, not per session: the set keeps the first authenticated session of each user
// in table order, and the session passed as skip is neither listed nor sent the list.
void OrvaneServer::broadcast_online_users(const ClientSession* skip) {
    const std::vector<ClientSession*> sessions = connections->get_all_sessions();
    UserListResponse list;
    std::set<uint32_t> seen;
    for (ClientSession* s : sessions) {
        if (s == skip || !s->authenticated || !seen.insert(s->user_id).second) continue;
        UserInfo u;
        u.user_id = s->user_id;
        u.username = s->username;
        u.online = true;
        // One statement per listed user; when no row comes back the entry keeps UserInfo's
        // defaults, and every entry is marked online whatever its presence.
        auto stmt = db->prepare(
            "SELECT avatar_data IS NOT NULL AND length(avatar_data) > 0, COALESCE(bio, ''), COALESCE(presence, 0), "
            "COALESCE(status_text, '') FROM users WHERE id = ?");
        stmt.bind_int64(1, s->user_id);
        if (stmt.step()) {
            u.has_avatar = stmt.col_int(0) != 0;
            u.bio = stmt.col_text(1);
            u.presence = static_cast<uint8_t>(stmt.col_int(2));
            u.status_text = stmt.col_text(3);
        }
        list.users.push_back(std::move(u));
    }
    to_sessions(*this, MessageType::UserListResponse, list, [skip](const ClientSession& s) { return &s != skip; });
}

}  // namespace orvane::server
