/*
 * Builds the role list with each member's role ids and sends it to every session. When permissions
 * is set, each authenticated session then also gets its own permissions.
 */
#include "server/admin/role_list.h"

#include "server/auth/role_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server::admin {

RoleListResponse role_list(RoleManager& roles) {
    RoleListResponse list{roles.get_all_roles(), {}};
    for (RoleManager::MemberRoles& m : roles.get_all_user_roles())
        list.members.push_back({m.user_id, std::move(m.role_ids)});
    return list;
}

void announce_roles(OrvaneServer& server, bool permissions) {
    to_sessions(server, MessageType::RoleListResponse, role_list(*server.roles));
    if (!permissions) return;
    // Unauthenticated sessions are skipped, having no user to compute permissions for.
    for (ClientSession* s : server.connections->get_all_sessions())
        if (s->authenticated) server.send_my_permissions(*s);
}

}  // namespace orvane::server::admin
