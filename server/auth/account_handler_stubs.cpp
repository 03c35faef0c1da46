// Account request handlers not written yet: each decodes its request and
// drops it. The login, registration, status-probe and two-factor work replaces
// these bodies (and deletes them here) as it lands.
#include "common/protocol/records.h"
#include "server/core/client_session.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

// After login
void OrvaneServer::handle_password_change(ClientSession&, BinaryReader& reader) { decode_and_drop<PasswordChangeRequest>(reader); }
void OrvaneServer::handle_account_activity(ClientSession&) {}
void OrvaneServer::handle_login_history_set(ClientSession&, BinaryReader& reader) { decode_and_drop<LoginHistorySet>(reader); }
void OrvaneServer::handle_trusted_devices_request(ClientSession&) {}
void OrvaneServer::handle_trusted_device_revoke(ClientSession&, BinaryReader& reader) { decode_and_drop<TrustedDeviceRevoke>(reader); }

}  // namespace orvane::server
