// Rights: "may this member use permission bit X" (server-wide or inside one
// channel) and "may this member act on that one", asked one way everywhere.
// Handlers and dispatch ask here; RoleManager and channel_access hold the
// masks and the overrides these answers are built from.
//
// `wanted` is a mask: several bits mean "any one of them" (see permissions.h).
// An administrator is a member one of whose roles holds ADMINISTRATOR. The
// owner is the account named by the server's owner id; as to bits he holds
// what his roles grant, which is every bit while he keeps the Admin role that
// registration gives him (the console's /revokeadmin can take it).
// Only the act-on-target question treats the owner apart.
//
// Server-wide answers come from RoleManager's caches; channel answers also
// read what channel_access.h says it reads. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/auth/permissions.h"
#include "server/core/server_fwd.h"

namespace orvane::server::auth {

// Whether the member may use `wanted` anywhere on the server: a role grants a
// wanted bit. An administrator passes every bit, and `wanted` 0 too, which
// nobody else passes. The owner passes as his roles say (see above).
bool has_server_right(OrvaneServer& server, uint32_t user_id, uint64_t wanted);

// has_server_right for ADMINISTRATOR itself: the owner only through his roles.
bool is_administrator(OrvaneServer& server, uint32_t user_id);

// Whether `caller` may hand out `bits` through a role: create or edit a role
// holding them, give, take away or delete one. The owner may hand out any
// bits; anyone else only bits his own roles hold, and never ADMINISTRATOR:
// every administrator is made by the owner, whatever the role.
bool may_hand_out(OrvaneServer& server, uint32_t caller, uint64_t bits);

// Whether the member sees the channel: an unknown channel, or one whose row
// cannot be read, nobody sees. A private channel is seen by its members and
// by administrators (the owner while his roles make him one), an encrypted
// one only by its members, administrators and the owner included: its key is
// wrapped for members alone.
bool sees_channel(OrvaneServer& server, uint32_t user_id, uint32_t channel_id);

// Whether the member sees the channel and may use `wanted` in it (0: seeing
// it is enough). A member other than an administrator passes when a role
// grants the bit and the channel's overrides for the member's roles (role 0 =
// everyone) do not deny it: an allow never adds a bit the roles lack. An
// administrator who sees the channel passes only the bits one of its roles
// holds (overrides do not touch it); the owner as his roles make him.
bool has_channel_right(OrvaneServer& server, uint32_t user_id, uint32_t channel_id, uint64_t wanted);

// Whether `actor` may act on `target` (ban, kick, change roles and the like);
// the caller checks the right to the action itself first. Judged in this
// order, the first that holds answering:
enum class ActOnTarget {
    Self,                   // actor == target: whether that is allowed is the caller's rule
    TargetIsOwner,          // the owner is protected from everyone else, administrators too
    TargetIsAdministrator,  // and the actor is neither the owner nor an administrator
    Allowed,
};

// The owner may act on anyone else, and an administrator on anyone but the
// owner, other administrators included.
ActOnTarget may_act_on(OrvaneServer& server, uint32_t actor, uint32_t target);

// The actions judged by may_act_on, each with its own refusal texts.
enum class TargetAction {
    Ban,          // acting on oneself is refused
    ChangeRoles,  // acting on oneself is allowed: the grant checks still hold
    Kick,         // acting on oneself is refused
    Move,         // moving oneself is allowed
    Disable,      // acting on oneself is refused, enabling too
};

// The refusal text of `answer` for `action`; empty when the action may go on.
std::string_view act_on_target_refusal(ActOnTarget answer, TargetAction action);

}  // namespace orvane::server::auth
