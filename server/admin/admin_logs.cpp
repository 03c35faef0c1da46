// The audit and connection logs.
#include "common/clock.h"
#include "server/core/database.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

namespace {
constexpr int64_t CONNECTION_LOG_KEEP_MS = 43200000;  // 12 hours
}

void OrvaneServer::log_audit(uint32_t actor_id, const std::string& actor_name, const std::string& action,
                             const std::string& target_type, uint64_t target_id, const std::string& target_name,
                             const std::string& details) {
    auto stmt = db->prepare(
        "INSERT INTO audit_log (timestamp, actor_id, actor_name, action, target_type, target_id, target_name, "
        "details) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    stmt.bind_int64(1, now_ms());
    stmt.bind_int64(2, actor_id);
    stmt.bind_text(3, actor_name);
    stmt.bind_text(4, action);
    stmt.bind_text(5, target_type);
    stmt.bind_int64(6, static_cast<int64_t>(target_id));
    stmt.bind_text(7, target_name);
    stmt.bind_text(8, details);
    // The action stands without its audit row; execute has logged why it is missing.
    (void)stmt.execute();
}

void OrvaneServer::log_connection(uint32_t user_id, const std::string& username, const std::string& address,
                                  const std::string& action) {
    auto stmt = db->prepare(
        "INSERT INTO connection_log (user_id, username, ip, timestamp, action) VALUES (?, ?, ?, ?, ?)");
    stmt.bind_int64(1, user_id);
    stmt.bind_text(2, username);
    stmt.bind_text(3, address);
    stmt.bind_int64(4, now_ms());
    stmt.bind_text(5, action);
    (void)stmt.execute();  // a failed insert is ignored (and logged by execute)
}

void OrvaneServer::purge_old_connection_logs() {
    auto stmt = db->prepare("DELETE FROM connection_log WHERE timestamp < ?");
    stmt.bind_int64(1, now_ms() - CONNECTION_LOG_KEEP_MS);
    (void)stmt.execute();  // the next sweep tries again
}

}  // namespace orvane::server
