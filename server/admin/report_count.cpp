// The count of open message reports, for the members who may moderate.
#include "common/protocol/automod_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/net/client_session.h"
#include "server/admin/report_store.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

// The open count is read once. With a session, only that session gets it, and only if its user
// holds MODERATE_MESSAGES. With null, it goes to every session whose user holds that right.
void OrvaneServer::notify_report_count(ClientSession* session) {
    const ReportCountNotify notice{admin::open_report_count(*db)};
    if (session) {
        if (auth::has_server_right(*this, session->user_id, MODERATE_MESSAGES))
            reply(*this, *session, MessageType::ReportCountNotify, notice);
        return;
    }
    to_sessions(*this, MessageType::ReportCountNotify, notice, [this](const ClientSession& s) {
        return auth::has_server_right(*this, s.user_id, MODERATE_MESSAGES);
    });
}

}  // namespace orvane::server
