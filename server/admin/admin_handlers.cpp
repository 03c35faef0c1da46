// Request handlers of administration and moderation. Until the subsystem's own handlers
// arrive, each decodes its request and drops it without an answer.
#include "common/protocol/records.h"
#include "server/core/client_session.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

// Takes no reader, so the session is left untouched, no payload bytes are read and nothing is sent
// back; the other reader-less handlers below behave the same way.
void OrvaneServer::handle_role_list_request(ClientSession&) {}
// The template argument picks the record type that decode_and_drop reads from the reader, so it
// has to stay paired with the request this handler serves; the session is not used.
void OrvaneServer::handle_role_assign(ClientSession&, BinaryReader& reader) { decode_and_drop<RoleAssignRequest>(reader); }
void OrvaneServer::handle_user_move(ClientSession&, BinaryReader& reader) { decode_and_drop<UserMoveRequest>(reader); }
void OrvaneServer::handle_user_mute(ClientSession&, BinaryReader& reader) { decode_and_drop<UserMuteRequest>(reader); }
void OrvaneServer::handle_role_create(ClientSession&, BinaryReader& reader) { decode_and_drop<RoleCreateRequest>(reader); }
void OrvaneServer::handle_role_update(ClientSession&, BinaryReader& reader) { decode_and_drop<RoleUpdateRequest>(reader); }
void OrvaneServer::handle_role_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<RoleDeleteRequest>(reader); }
void OrvaneServer::handle_user_kick(ClientSession&, BinaryReader& reader) { decode_and_drop<UserKickRequest>(reader); }
void OrvaneServer::handle_server_broadcast(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerBroadcastRequest>(reader); }
void OrvaneServer::handle_user_ban(ClientSession&, BinaryReader& reader) { decode_and_drop<UserBanRequest>(reader); }
void OrvaneServer::handle_user_unban(ClientSession&, BinaryReader& reader) { decode_and_drop<UserUnbanRequest>(reader); }
// The ban list is asked for without a payload: like the role, IP ban, MOTD, pending-user, settings
// and health requests, this handler has no reader and an empty body.
void OrvaneServer::handle_ban_list(ClientSession&) {}
void OrvaneServer::handle_file_whitelist_set(ClientSession&, BinaryReader& reader) { decode_and_drop<FileWhitelistSetRequest>(reader); }
void OrvaneServer::handle_audit_log_request(ClientSession&, BinaryReader& reader) { decode_and_drop<AuditLogRequest>(reader); }
void OrvaneServer::handle_ip_ban(ClientSession&, BinaryReader& reader) { decode_and_drop<IpBanRequest>(reader); }
void OrvaneServer::handle_ip_unban(ClientSession&, BinaryReader& reader) { decode_and_drop<IpUnbanRequest>(reader); }
void OrvaneServer::handle_ip_ban_list(ClientSession&) {}
// Setting and listing channel overrides use two distinct request records, each read by its own
// handler.
void OrvaneServer::handle_channel_perm_override_set(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelPermOverrideSetRequest>(reader); }
void OrvaneServer::handle_channel_perm_override_list(ClientSession&, BinaryReader& reader) { decode_and_drop<ChannelPermOverrideListRequest>(reader); }
void OrvaneServer::handle_motd_get(ClientSession&) {}
void OrvaneServer::handle_motd_set(ClientSession&, BinaryReader& reader) { decode_and_drop<MotdSetRequest>(reader); }
void OrvaneServer::handle_connection_log_request(ClientSession&, BinaryReader& reader) { decode_and_drop<ConnectionLogRequest>(reader); }
void OrvaneServer::handle_user_account_disable(ClientSession&, BinaryReader& reader) { decode_and_drop<UserAccountDisableRequest>(reader); }
void OrvaneServer::handle_user_approve(ClientSession&, BinaryReader& reader) { decode_and_drop<UserApproveRequest>(reader); }
void OrvaneServer::handle_user_deny(ClientSession&, BinaryReader& reader) { decode_and_drop<UserDenyRequest>(reader); }
void OrvaneServer::handle_pending_users_list(ClientSession&) {}
void OrvaneServer::handle_server_settings_request(ClientSession&) {}
void OrvaneServer::handle_server_setting_update(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerSettingUpdateRequest>(reader); }
// The ownership transfer request is read the same way as the others, and no owner changes here.
void OrvaneServer::handle_ownership_transfer(ClientSession&, BinaryReader& reader) { decode_and_drop<OwnershipTransferRequest>(reader); }
void OrvaneServer::handle_automod_rules_request(ClientSession&, BinaryReader& reader) { decode_and_drop<AutoModRulesRequest>(reader); }
// The upsert and delete records carry no Request suffix, but they are read the same way as the
// request records around them.
void OrvaneServer::handle_automod_rule_upsert(ClientSession&, BinaryReader& reader) { decode_and_drop<AutoModRuleUpsert>(reader); }
void OrvaneServer::handle_automod_rule_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<AutoModRuleDelete>(reader); }
void OrvaneServer::handle_report_message(ClientSession&, BinaryReader& reader) { decode_and_drop<ReportMessageRequest>(reader); }
void OrvaneServer::handle_report_list(ClientSession&, BinaryReader& reader) { decode_and_drop<ReportListRequest>(reader); }
void OrvaneServer::handle_report_resolve(ClientSession&, BinaryReader& reader) { decode_and_drop<ReportResolveRequest>(reader); }
// Accepting and setting the server rules use separate record types, and the two must not be
// swapped.
void OrvaneServer::handle_server_rules_accept(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerRulesAccept>(reader); }
void OrvaneServer::handle_server_rules_set(ClientSession&, BinaryReader& reader) { decode_and_drop<ServerRulesSet>(reader); }
void OrvaneServer::handle_mod_notes_request(ClientSession&, BinaryReader& reader) { decode_and_drop<ModNotesRequest>(reader); }
void OrvaneServer::handle_mod_note_add(ClientSession&, BinaryReader& reader) { decode_and_drop<ModNoteAdd>(reader); }
void OrvaneServer::handle_mod_note_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<ModNoteDelete>(reader); }
// Even with the activity counter kept for the health report, this handler reads nothing and sends
// nothing back.
void OrvaneServer::handle_server_health(ClientSession&) {}
// The member listing for administration reads its own request record, which is separate from any
// member record shown to ordinary users.
void OrvaneServer::handle_admin_member_list(ClientSession&, BinaryReader& reader) { decode_and_drop<AdminMemberListRequest>(reader); }

}  // namespace orvane::server
