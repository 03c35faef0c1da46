#include "server/social/user_flairs.h"

#include "common/protocol/p2p_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/profile_store.h"

namespace orvane::server::social {

void broadcast_user_flair(OrvaneServer& server, uint32_t user_id) {
    const uint32_t ids[] = {user_id};
    to_sessions(server, MessageType::UserFlairList, UserFlairList{load_user_flairs(*server.db, ids)});
}

}  // namespace orvane::server::social
