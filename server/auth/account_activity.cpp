// What a member may see of the own account's use: the previous visit and the
// failed logins since, the optional login history, and the trusted devices
// with their revocation. Every request is answered with the current state.
// Database failures are not reported: the state that follows shows them.
#include "common/protocol/account_records.h"
#include "server/auth/account_store.h"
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

std::vector<LoginRecord> login_history(Database& db, uint32_t user_id) {
    std::vector<LoginRecord> out;
    auto stmt = db.prepare("SELECT at, address, success FROM login_history WHERE user_id = ? ORDER BY at DESC LIMIT ?");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, user_id);
    stmt.bind_int(2, HISTORY_ROWS_SHOWN);
    while (stmt.step()) out.push_back({stmt.col_int64(0), stmt.col_text(1), stmt.col_int64(2) != 0});
    return out;
}

}  // namespace

void OrvaneServer::send_account_activity(ClientSession& session) {
    // The figures of the visit before this login, taken when it started.
    AccountActivityResponse reply;
    reply.previous_seen_at = session.previous_seen_at;
    reply.previous_ip = session.previous_ip;
    reply.failed_logins_since = session.failed_logins_since;
    reply.last_failed_login_at = session.last_failed_login_at;
    reply.login_history_enabled = accounts::login_history_enabled(*db, session.user_id);
    if (reply.login_history_enabled) reply.history = login_history(*db, session.user_id);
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
        auto stmt = db->prepare("DELETE FROM login_history WHERE user_id = ?");
        if (stmt.valid()) {
            stmt.bind_int64(1, session.user_id);
            (void)stmt.execute();  // the reply below shows what is left
        }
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
