// Presence, blocks and notification modes sent at session start.
#include <set>

#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/presence_records.h"
#include "server/core/connection_manager.h"
#include "server/core/database.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

// The list is sent even when the statement cannot be prepared, so the client always receives an
// answer, possibly empty. Stored ids are narrowed from 64 to 32 bits.
void OrvaneServer::send_user_block_list(ClientSession& session) {
    UserBlockList list;
    auto stmt = db->prepare("SELECT blocked_id FROM user_blocks WHERE blocker_id = ?");
    if (stmt.valid()) {
        stmt.bind_int64(1, session.user_id);
        while (stmt.step()) list.blocked_user_ids.push_back(static_cast<uint32_t>(stmt.col_int64(0)));
    }
    stmt.reset();
    BinaryWriter w;
    serialize(w, list);
    send_to(session, MessageType::UserBlockList, w);
}

// Each channel's mode text is passed on as stored in the table, without checking it against the
// allowed modes.
void OrvaneServer::send_user_mutes_sync(ClientSession& session) {
    UserMutesSync sync;
    auto stmt = db->prepare("SELECT channel_id, mode FROM user_channel_mutes WHERE user_id = ?");
    if (stmt.valid()) {
        stmt.bind_int64(1, session.user_id);
        while (stmt.step()) sync.mutes.push_back({static_cast<uint32_t>(stmt.col_int64(0)), stmt.col_text(1)});
    }
    stmt.reset();
    BinaryWriter w;
    serialize(w, sync);
    send_to(session, MessageType::UserMutesSync, w);
}

// The list is built once and serialized once, then sent to every authenticated session except
// exclude. A user whose row is missing, or whose query cannot be prepared, is still listed as
// online with default profile fields.
void OrvaneServer::broadcast_online_users(const ClientSession* exclude) {
    UserListResponse list;
    std::set<uint32_t> seen;
    const std::vector<ClientSession*> all = connections->get_all_sessions();
    for (ClientSession* s : all) {
        // The exclude and authentication checks run before the insert into seen, so a skipped
        // session does not claim its user. For example, if excluded session A and session B both
        // belong to user 5, B still lists user 5 once.
        if (s == exclude || !s->authenticated || !seen.insert(s->user_id).second) continue;
        UserInfo info;
        info.user_id = s->user_id;
        info.username = s->username;
        info.online = true;
        // An avatar that is NULL or has zero length reads as 0, and a NULL presence reads as 0.
        auto stmt = db->prepare(
            "SELECT avatar_data IS NOT NULL AND length(avatar_data) > 0, COALESCE(bio, ''), COALESCE(presence, 0), "
            "COALESCE(status_text, '') FROM users WHERE id = ?");
        if (stmt.valid()) {
            stmt.bind_int64(1, s->user_id);
            if (stmt.step()) {
                info.has_avatar = stmt.col_int64(0) != 0;
                info.bio = stmt.col_text(1);
                info.presence = static_cast<uint8_t>(stmt.col_int64(2));
                info.status_text = stmt.col_text(3);
            }
        }
        list.users.push_back(std::move(info));
    }
    BinaryWriter w;
    serialize(w, list);
    for (ClientSession* s : all) {
        if (s != exclude && s->authenticated) send_to(*s, MessageType::UserListResponse, w);
    }
}

}  // namespace orvane::server
