// The audit and connection logs' writers and purge; the rows are the log
// store's.
#include "common/clock.h"
#include "server/admin/log_store.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::log_audit(uint32_t actor_id, const std::string& actor_name, const std::string& action,
                             const std::string& target_type, uint64_t target_id, const std::string& target_name,
                             const std::string& details) {
    // The record's first field goes in as 0 and its time is stamped here from now_ms(), so callers
    // pass only who acted, on what and why.
    admin::append_audit(*db, {0, now_ms(), actor_id, actor_name, action, target_type, target_id, target_name, details});
}

void OrvaneServer::log_connection(uint32_t user_id, const std::string& username, const std::string& address,
                                  const std::string& action) {
    admin::append_connection(*db, now_ms(), user_id, username, address, action);
}

// The purge is handed the current time; which rows count as old is the log store's rule.
void OrvaneServer::purge_old_connection_logs() { admin::purge_connection_log(*db, now_ms()); }

}  // namespace orvane::server
