#include "server/channels/thread_manager.h"

#include "server/core/database.h"

namespace orvane::server {

ThreadManager::SweepResult ThreadManager::sweep_expired(int32_t idle_hours, int64_t now_ms) {
    SweepResult result;
    if (idle_hours <= 0) return result;
    const int64_t cutoff = now_ms - static_cast<int64_t>(idle_hours) * 3600000;

    std::vector<std::pair<ThreadRef, bool>> expired;  // (thread, temporary)
    {
        auto stmt = db_.prepare(
            "SELECT id, channel_id, is_temporary FROM threads "
            "WHERE is_archived = 0 AND last_activity_at < ? ORDER BY id");
        stmt.bind_int64(1, cutoff);
        while (stmt.step())
            expired.push_back({{static_cast<uint64_t>(stmt.col_int64(0)), static_cast<uint32_t>(stmt.col_int64(1))},
                               stmt.col_int(2) != 0});
    }
    for (const auto& [ref, temporary] : expired) {
        auto stmt = db_.prepare(temporary ? "DELETE FROM threads WHERE id = ?"
                                          : "UPDATE threads SET is_archived = 1 WHERE id = ?");
        stmt.bind_int64(1, static_cast<int64_t>(ref.first));
        if (!stmt.execute()) continue;
        (temporary ? result.deleted : result.archived).push_back(ref);
    }
    return result;
}

}  // namespace orvane::server
