#include "server/admin/report_store.h"

#include "server/db/database.h"

namespace orvane::server::admin {

uint32_t open_report_count(Database& db) {
    auto stmt = db.prepare("SELECT COUNT(*) FROM message_reports WHERE status = 0");
    return stmt.valid() && stmt.step() ? stmt.col_u32(0) : 0;
}

}  // namespace orvane::server::admin
