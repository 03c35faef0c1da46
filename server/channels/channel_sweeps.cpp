// Timed tasks of channels and messaging, run by the main loop.
#include "common/clock.h"
#include "server/channels/message_store.h"
#include "server/channels/poll_results.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::sweep_expired_polls() { channels::close_expired_polls(*this, now_ms()); }

void OrvaneServer::sweep_old_messages() {
    if (config.message_retention_days <= 0) return;
    const int64_t cutoff = now_ms() - static_cast<int64_t>(config.message_retention_days) * 86400000;
    messages->delete_messages_before(cutoff);
}

}  // namespace orvane::server
