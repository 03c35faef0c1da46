// Construction and start-up: every component in its fixed order.
#include <cstdio>
#include <filesystem>
#include <thread>

#include "common/clock.h"
#include "common/crypto/fingerprint.h"
#include "common/protocol/auth_records.h"
#include "common/socket_util.h"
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
#include "server/core/ffmpeg_probe.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_classes.h"
#include "server/core/rate_limiter.h"
#include "server/net/tls_setup.h"
#include "server/core/version.h"
#include "server/integrations/push_provider.h"
#include "server/integrations/webhook_listener.h"
#include "server/media/link_preview_fetcher.h"
#include "server/media/media_store.h"
#include "server/social/dm_relay.h"
#include "server/social/friend_manager.h"
#include "server/voice/p2p_relay.h"
#include "common/rendezvous_hub.h"
#include "server/voice/voice_router.h"

namespace orvane::server {

// Only copies the configuration. Every component is built later, in init.
OrvaneServer::OrvaneServer(const ServerConfig& cfg) : config(cfg) {}

bool OrvaneServer::open_database() {
    db = std::make_unique<Database>();
    // Short-circuits: the schema is initialised only when the file opened.
    return db->open(config.db_path) && db->init_schema();
}

void OrvaneServer::configure_rate_limits() {
    // Requires rate_limiter to exist already. Each class in RATE_CLASSES gets the limit that the
    // configuration gives for that rate.
    for (const RateClass& c : RATE_CLASSES) rate_limiter->set_config(c.rate, rate_limit(config, c.rate));
}

bool OrvaneServer::start_transport() {
    // The on-connect handler is set before start so that no accepted connection misses it.
    connections->set_on_connect([this](ClientSession& s) { on_connect(s); });
    if (!connections->start(config.tcp_port)) return false;

    const TlsSetupResult tls =
        set_up_tls(*connections, config.tls_enabled, config.allow_plaintext, config.tls_cert, config.tls_key);
    // A TLS set-up failure is fatal to start-up. The fingerprint is replaced only when TLS is
    // actually active and a public key was returned.
    if (!tls.ok) return false;
    if (tls.tls_active && !tls.spki_der.empty()) {
        // This run's fingerprint; the stored row keeps the one without TLS.
        config.server_fingerprint = crypto::tls_key_fingerprint(tls.spki_der);
        std::printf("[TLS] Key fingerprint: %s\n", config.server_fingerprint.c_str());
    }
    return true;
}

void OrvaneServer::print_summary() {
    std::printf("Server initialized successfully\n");
    std::printf("  TCP port: %u\n", static_cast<unsigned>(config.tcp_port));
    std::printf("  UDP port: %u\n", static_cast<unsigned>(config.udp_port));
    std::printf("  TLS:      %s\n", connections->tls_enabled() ? "enabled" : "disabled");
    std::printf("  Database: %s\n", config.db_path.c_str());
    std::printf("  ffmpeg:   %s\n", ffmpeg_available ? "available" : "not found");
}

// Returns false at the first fatal step, and no later step then runs. The media directory comes
// first, then the database, because load_fingerprint, load_auth_salt and every manager below use
// *db.
bool OrvaneServer::init() {
    std::printf("=== %s v%s — %s ===\n", "Mivra", SERVER_VERSION, config.server_name.c_str());
    ignore_sigpipe();

    std::error_code ec;
    // The error_code overload does not throw, and an existing directory is not an error. The
    // is_directory check catches a path that exists but is not a directory.
    std::filesystem::create_directories(config.media_dir, ec);
    if (ec || !std::filesystem::is_directory(config.media_dir, ec)) {
        std::fprintf(stderr, "[Media] Cannot create media directory %s\n", config.media_dir.c_str());
        return false;
    }

    if (!open_database()) return false;
    load_fingerprint();
    load_auth_salt();

    auth = std::make_unique<AuthManager>(*db);
    two_factor = std::make_unique<TwoFactor>(*db, *auth);
    channels = std::make_unique<ChannelManager>(*db);
    // Channels are loaded before the MessageStore is built, because the purge needs both of them.
    if (!channels->load_from_db()) return false;
    messages = std::make_unique<MessageStore>(*db);
    channels->purge_encrypted_channels(*messages);
    media = std::make_unique<MediaStore>(*db, config.media_dir);
    media->set_whitelist(config.file_whitelist_mode, config.allowed_extensions, config.max_file_size_mb);
    load_whitelist_from_db();
    voice = std::make_unique<VoiceRouter>();
    friends = std::make_unique<FriendManager>(*db);
    dm_relay = std::make_unique<DmRelay>(*db);
    roles = std::make_unique<RoleManager>(*db);
    if (!roles->load_from_db()) return false;
    load_owner_from_db();
    // Runs after load_owner_from_db so the roles see the stored owner. If no row exists, they see
    // whatever owner_user_id already held.
    roles->set_owner_user_id(owner_user_id);
    load_config_from_db();
    threads = std::make_unique<ThreadManager>(*db);
    automod = std::make_unique<AutoMod>(*db);
    automod->load();
    mod_notes = std::make_unique<ModNotes>(*db);
    load_server_rules();
    // The uptime base comes from the steady clock, so changes to wall-clock time do not affect it.
    start_time_ms = steady_ms();

    connections = std::make_unique<ConnectionManager>();
    connections->max_per_ip = config.max_conns_per_ip;
    push = make_push_provider(config.push_enabled, config.push_relay_url, config.push_relay_secret,
                              config.push_bundle_id, *db);
    rate_limiter = std::make_unique<RateLimiter>();
    // Finished work wakes the main loop's wait, so its reply leaves in the
    // same pass instead of after the poll time-out. `connections` outlives
    // every worker (they are joined first at shutdown).
    auto wake = [c = connections.get()] { c->wake(); };
    link_preview::FetchSettings preview_settings;
    preview_settings.sites = {config.oembed_a_domain, config.oembed_a_short_domain, config.oembed_a_endpoint,
                              config.oembed_b_domain, config.oembed_b_endpoint};
    preview_settings.contact_url = config.link_preview_contact_url;
    link_previews.reset();  // its workers are joined before new ones start
    link_previews = std::make_unique<LinkPreviewFetcher>(2, std::move(preview_settings), wake);
    // The general pool's thread count is derived from hardware_concurrency, which can report 0
    // when it is unknown.
    work_pool = std::make_unique<WorkPool>(general_pool_threads(std::thread::hardware_concurrency()), 256, wake);
    webhook_pool = std::make_unique<WorkPool>(2, 128, wake);
    messages->start_read_worker(config.db_path, wake);
    // Must follow the creation of rate_limiter a few lines above.
    configure_rate_limits();
    p2p_relay = std::make_unique<P2pRelay>();
    p2p_relay->start(config);  // reports its own failure; the start goes on

    // Starts only after every component above exists, since connections accepted from here on
    // reach handlers that use them.
    if (!start_transport()) return false;
    start_webhook_listener();

    // Voice is optional: a failed UDP bind only prints a warning, and init still returns true.
    if (!voice->init(config.udp_port))
        std::fprintf(stderr, "Warning: Voice chat unavailable (UDP bind failed)\n");
    voice->set_max_video_kbps(config.max_video_bitrate);

    // The probe result is read by print_summary on the next line.
    ffmpeg_available = probe_ffmpeg();
    print_summary();
    return true;
}

}  // namespace orvane::server
