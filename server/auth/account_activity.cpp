// What a member may see of the own account's use: the previous visit and the
// failed logins since, the optional login history, and the trusted devices
// with their revocation. Every request is answered with the current state.
// Database failures are not reported: the state that follows shows them.
#include "common/protocol/account_records.h"
#include "server/auth/account_store.h"
#include "server/auth/auth_manager.h"
#include "server/auth/two_factor.h"
#include "server/net/client_session.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {
namespace {

constexpr int HISTORY_ROWS_SHOWN = 50;
// The most entries a client reads from one device list; the most recently
// used ones are kept.
constexpr size_t DEVICES_SHOWN_MAX = 1000;

}  // namespace

void OrvaneServer::send_account_activity(ClientSession& session) {
    // The figures of the visit before this login, taken when it started.
    AccountActivityResponse reply;
    reply.previous_seen_at = session.previous_seen_at;
    reply.previous_ip = session.previous_ip;
    reply.failed_logins_since = session.failed_logins_since;
    reply.last_failed_login_at = session.last_failed_login_at;
    reply.login_history_enabled = accounts::login_history_enabled(*db, session.user_id);
    if (reply.login_history_enabled) reply.history = auth->login_history(session.user_id, HISTORY_ROWS_SHOWN);
    server::reply(*this, session, MessageType::AccountActivityResponse, reply);
}

void OrvaneServer::handle_account_activity(ClientSession& session) { send_account_activity(session); }

void OrvaneServer::handle_login_history_set(ClientSession& session, BinaryReader& reader) {
    LoginHistorySet request;
    if (!deserialize(reader, request)) return;
    // The reply below reads back what was stored.
    accounts::set_login_history_enabled(*db, session.user_id, request.enabled);
    // Turning it off forgets the history for good.
    if (!request.enabled) {
        auth->clear_login_history(session.user_id);  // the reply below shows what is left
    }
    send_account_activity(session);
}

void OrvaneServer::send_trusted_devices(ClientSession& session) {
    TrustedDevicesResponse reply;
    for (const TwoFactor::TrustedDevice& d : two_factor->devices(session.user_id, two_factor->now_ms())) {
        if (reply.devices.size() == DEVICES_SHOWN_MAX) break;
        const bool current = session.device_id != 0 && d.id == session.device_id;
        reply.devices.push_back({d.id, d.address, d.created_at, d.last_used_at, d.expires_at, d.trusted, current});
    }
    server::reply(*this, session, MessageType::TrustedDevicesResponse, reply);
}

void OrvaneServer::handle_trusted_devices_request(ClientSession& session) { send_trusted_devices(session); }

void OrvaneServer::handle_trusted_device_revoke(ClientSession& session, BinaryReader& reader) {
    TrustedDeviceRevoke request;
    if (!deserialize(reader, request)) return;
    // The session stays logged in either way; only its next login on a
    // revoked device meets the second factor again.
    if (request.device_id == 0) {
        two_factor->revoke_all_devices(session.user_id, 0);
        session.device_id = 0;
    } else {
        two_factor->revoke_device(session.user_id, request.device_id);
        if (request.device_id == session.device_id) session.device_id = 0;
    }
    send_trusted_devices(session);
}

}  // namespace orvane::server
