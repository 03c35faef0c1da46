#include "server/core/orvane_server.h"
#include "server/voice/voice_router.h"

namespace orvane::server {

void OrvaneServer::cleanup_dm_call(uint32_t call_id) {
    auto it = dm_calls.find(call_id);
    if (it == dm_calls.end()) return;
    for (const auto& [user_id, token] : it->second.joined) voice->remove_participant(token);
    // The ended-call state for the conversation's participants comes with the
    // direct-call handlers.
    dm_calls.erase(it);
}

}  // namespace orvane::server
