// TEMPORARY: the least session start, until the login branch brings the real one.
#include "server/core/client_session.h"
#include "server/core/connection_manager.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::finish_login(ClientSession& session, uint32_t user_id, const SessionToken& token,
                                const std::string& username, const std::optional<SessionToken>&,
                                bool pending_approval) {
    session.authenticated = true;
    session.pending_approval = pending_approval;
    session.user_id = user_id;
    session.token = token;
    session.username = username;
    connections->register_token(token, session.id);
}

}  // namespace orvane::server
