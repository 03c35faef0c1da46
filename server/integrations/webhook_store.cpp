#include "server/integrations/webhook_store.h"

#include "server/db/database.h"

namespace orvane::server::integrations {

IncomingLookup find_incoming_webhook(Database& db, uint32_t webhook_id) {
    auto stmt = db.prepare("SELECT channel_id, name, token_hash FROM webhooks WHERE id = ? AND url = ''");
    if (!stmt.valid()) return {true, std::nullopt};
    stmt.bind_int64(1, webhook_id);
    if (!stmt.step()) return {};
    return {false, IncomingWebhook{stmt.col_u32(0), stmt.col_text(1), stmt.col_text(2)}};
}

bool mark_webhook_used(Database& db, uint32_t webhook_id, int64_t now_ms) {
    auto stmt = db.prepare("UPDATE webhooks SET last_used_at = ? WHERE id = ?");
    stmt.bind_int64(1, now_ms);
    stmt.bind_int64(2, webhook_id);
    return stmt.execute();
}

}  // namespace orvane::server::integrations
