// The server health report: read at the moment of the request, kept nowhere.
#include <set>

#include "common/clock.h"
#include "common/protocol/health_records.h"
#include "server/admin/health_report.h"
#include "server/media/media_store.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/net/tcp_connection.h"

namespace orvane::server {

void OrvaneServer::handle_server_health(ClientSession& session) {
    const int64_t now = now_ms();  // one reading for both sums
    // Uptime comes from the steady clock against start_time_ms. A non-positive difference reports
    // 0, and the division truncates: 59999 ms gives 59 s.
    const int64_t running = steady_ms() - start_time_ms;
    ServerHealthResponse report;
    report.uptime_sec = running > 0 ? static_cast<uint64_t>(running / 1000) : 0;
    report.memory_bytes = admin::process_memory_bytes();

    std::set<uint32_t> users, voice_channels;
    // Every connection counts as a session, logged in or not. online_users holds distinct user
    // ids, so one user with two sessions counts once. voice_sessions counts logged-in sessions in
    // a channel; voice_channels counts distinct channels.
    for (const ClientSession* s : connections->get_all_sessions()) {
        ++report.sessions;
        if (!s->authenticated) continue;
        users.insert(s->user_id);
        if (s->voice_channel_id == 0) continue;
        ++report.voice_sessions;
        voice_channels.insert(s->voice_channel_id);
    }
    report.online_users = static_cast<uint32_t>(users.size());
    report.voice_channels = static_cast<uint32_t>(voice_channels.size());

    report.messages_last_minute = activity.sum(now, 60);
    report.messages_last_hour = activity.sum(now, 3600);
    // Process-wide atomic totals across all connections, read once each.
    report.bytes_in = TcpConnection::total_bytes_in.load();
    report.bytes_out = TcpConnection::total_bytes_out.load();
    report.database_bytes = admin::database_bytes(config.db_path);
    report.media_bytes = media->stored_bytes();
    reply(*this, session, MessageType::ServerHealthResponse, report);
}

}  // namespace orvane::server
