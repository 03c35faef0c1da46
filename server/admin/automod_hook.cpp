#include "server/admin/automod_hook.h"

#include "server/net/client_session.h"

namespace orvane::server::admin {

void run_automod(OrvaneServer&, uint32_t, const std::string&, uint32_t, uint64_t, const std::string&) {}

void run_automod(OrvaneServer& server, const ClientSession& session, uint32_t channel_id, uint64_t message_id,
                 const std::string& text) {
    run_automod(server, session.user_id, session.username, channel_id, message_id, text);
}

}  // namespace orvane::server::admin
