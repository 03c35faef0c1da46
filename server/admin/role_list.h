// The role list as every member sees it, and its fan-out after a change to
// roles, their icons or their members. Main thread only.
#pragma once

#include <cstdint>

#include "common/protocol/moderation_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::admin {

// The role list's payload stays under this many bytes: role icons are its
// only large part, so an icon that would pass it is refused, and the list,
// sent whole at every login and change, always fits one frame.
inline constexpr uint64_t ROLE_LIST_MAX_BYTES = 8 * 1024 * 1024;

// Every role with its members, from the role store's caches.
RoleListResponse role_list(RoleManager& roles);

// The list framed once for every logged-in session; with `permissions`, each
// session's own MyPermissions after it.
void announce_roles(OrvaneServer& server, bool permissions);

}  // namespace orvane::server::admin
