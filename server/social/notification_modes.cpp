// The member's per-channel notification modes, sent at session start.
#include "common/protocol/auth_records.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/preference_store.h"

namespace orvane::server {

// Sent even when empty, so a new device learns it has no modes.
void OrvaneServer::send_user_mutes_sync(ClientSession& session) {
    reply(*this, session, MessageType::UserMutesSync, UserMutesSync{social::channel_modes(*db, session.user_id)});
}

}  // namespace orvane::server
