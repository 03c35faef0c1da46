// The count of open message reports, for the members who may moderate.
#include "common/protocol/automod_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/net/client_session.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::notify_report_count(ClientSession* session) {
    uint32_t open_count = 0;
    {
        auto stmt = db->prepare("SELECT COUNT(*) FROM message_reports WHERE status = 0");
        if (stmt.valid() && stmt.step()) open_count = stmt.col_u32(0);
    }
    const ReportCountNotify notice{open_count};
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
