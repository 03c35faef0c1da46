// Who may see a channel, and which permission bits a user holds inside it:
// the rules behind auth::sees_channel and auth::has_channel_right
// (server/auth/rights.h), which handlers ask instead of these.
//
// Visibility: a private channel is visible to its members and to
// administrators, an encrypted channel to its members alone. Inside a channel
// a user's role mask loses the bits denied by the channel's overrides for any
// of the user's roles (0 = every user); an allowed bit never passes the test
// unless a role already grants it. Administrators ignore overrides, but a bit
// still has to be in one of their roles' masks.
//
// Nothing is cached here: the channel's flags come from ChannelManager's
// cache; membership and overrides are read on every test. This file owns
// `channel_permission_overrides`, which administrators set through
// store_override. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/protocol/moderation_records.h"

#include "server/core/server_fwd.h"

namespace orvane::server::channels {

// The user's role mask with the channel's overrides applied; an administrator's
// mask unchanged.
uint64_t compute_channel_permissions(OrvaneServer& server, uint32_t user_id, uint32_t channel_id);

// Whether the user sees the channel and, unless `wanted` is 0, holds the wanted
// bit there. Unknown channels and database failures answer false.
bool user_has_channel_access(OrvaneServer& server, uint32_t user_id, uint32_t channel_id, uint64_t wanted);

// user_has_channel_access for the session's user.
bool require_channel_access(OrvaneServer& server, const ClientSession& session, uint32_t channel_id,
                            uint64_t wanted);

// The channel's override rows; nothing when the statement cannot be prepared.
std::optional<std::vector<ChannelPermOverride>> list_overrides(Database& db, uint32_t channel_id);

// Stores the row for (channel, role), replacing an earlier one; allow and deny
// both 0 delete it instead. True when the statement ran.
bool store_override(Database& db, const ChannelPermOverride& row);

}  // namespace orvane::server::channels
