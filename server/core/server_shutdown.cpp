// Orderly teardown: the members are told, worker threads are joined while the
// database is still open, then the core components go in a fixed order.
#include <cstdio>

#include "common/protocol/message_type.h"
#include "common/protocol/shared_records.h"
#include "server/admin/auto_mod.h"
#include "server/admin/mod_notes.h"
#include "server/auth/auth_manager.h"
#include "server/auth/role_manager.h"
#include "server/auth/two_factor.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/thread_manager.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/integrations/push_provider.h"
#include "server/integrations/webhook_listener.h"
#include "server/media/link_preview_fetcher.h"
#include "server/media/media_store.h"
#include "server/social/dm_relay.h"
#include "server/social/friend_manager.h"
#include "server/social/online_list.h"
#include "server/voice/p2p_relay.h"
#include "common/rendezvous_hub.h"
#include "server/voice/voice_router.h"

namespace orvane::server {

void OrvaneServer::stop_worker_threads() {
    // Each destructor stops and joins its threads; a queued job or an
    // undrained completion is dropped, so no statement runs after this.
    webhook_listener.reset();
    webhook_pool.reset();
    work_pool.reset();
    link_previews.reset();
    if (messages) messages->stop_read_worker();
    push.reset();
    if (console_thread.joinable()) console_thread.join();
}

void OrvaneServer::shutdown() {
    if (!running) return;

    if (connections) {
        to_sessions(*this, MessageType::ServerNotice,
                    ServerNotice{"Server is shutting down. Please reconnect in a moment."});
        connections->flush_all();
    }

    running = false;
    stopping = true;
    std::printf("\nShutting down server...\n");
    if (voice) voice->stop();
    // The console reader sees `running` cleared within its poll time-out.
    stop_worker_threads();
    if (friends) social::store_all_held_statuses(*this);  // choices past a bucket, not stored yet

    connections.reset();
    voice.reset();
    if (media) media->cancel_all_uploads();  // none can finish once the members are gone
    media.reset();
    messages.reset();
    threads.reset();  // its search-index fill is registered with the database
    channels.reset();
    roles.reset();
    auth.reset();
    db.reset();
    std::printf("Server shutdown complete\n");
}

OrvaneServer::~OrvaneServer() {
    shutdown();
    // A failed init: no thread may outlive the members it reads.
    stop_worker_threads();
    // The remaining members go in reverse declaration order; every component
    // that runs threads is declared after `db`, so the database closes last.
}

}  // namespace orvane::server
