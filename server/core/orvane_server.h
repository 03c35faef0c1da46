// The one server object. It owns every component, the server's identity (auth
// salt, fingerprint, owner) and the main loop's timers and queues; every client
// request is one of its methods and runs on the main thread.
//
// Life cycle: construct (no component) -> init (every component, in a fixed
// order; false = the start failed) -> run (console reader + main loop until a
// stop) -> shutdown (notice to members, worker threads joined, core released)
// -> destructor (shutdown, then the rest in reverse declaration order).
//
// Thread rules: everything here is main-thread state unless it says otherwise.
// Other threads meet the server only at `running`, `stopping`,
// `stop_requested` (atomics), the console queue (console_mutex), the direct
// calls (dm_call_mutex) and the components' own queues. Every worker thread is
// joined before the database closes.
//
// Declaration order is destruction order in reverse: components that run
// threads are declared after `db`, so they are gone before it closes.
//
// Methods are grouped by subsystem; each group lives in its own .cpp files.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/binary_writer.h"
#include "common/protocol/message_type.h"
#include "common/session_token.h"
#include "common/work_pool.h"
#include "server/admin/activity_counter.h"
#include "server/auth/auth_manager.h"
#include "server/auth/mute_type.h"
#include "server/channels/relayed_message_log.h"
#include "server/core/periodic_schedule.h"
#include "server/core/server_config.h"

namespace orvane {
class BinaryReader;
struct AuthLoginRequest;
}  // namespace orvane

namespace orvane::server {

class AuthManager;
class AutoMod;
class ChannelManager;
class ConnectionManager;
class Database;
class DmRelay;
class FriendManager;
class LinkPreviewFetcher;
class MediaStore;
class MessageStore;
class ModNotes;
class P2pRelay;
class PushProvider;
class RateLimiter;
class RoleManager;
class ThreadManager;
class TwoFactor;
class VoiceRouter;
class WebhookListener;
struct ClientSession;
namespace rendezvous {
class Hub;
}

// Set by SIGINT/SIGTERM; the main loop folds it into `stop_requested`.
extern std::atomic<bool> g_stop_signal;
// Installs signal_handler for SIGINT and SIGTERM.
void install_signal_handlers();
// Sets g_stop_signal and writes its line with write(2); nothing else.
void signal_handler(int signal_number);

class OrvaneServer {
public:
    // ---- value types of members ------------------------------------------
    struct ChannelVoiceKey {
        uint32_t epoch = 0;  // 1 for a new key, one more at each rotation
        std::array<uint8_t, 32> key{};
    };

    struct DmCall {
        uint32_t call_id = 0;
        uint64_t conversation_id = 0;
        uint32_t initiator = 0;
        std::unordered_map<uint32_t, SessionToken> joined;  // user id -> call voice token
        std::unordered_set<uint32_t> invited;               // still ringing
        std::chrono::steady_clock::time_point started{};
    };

    // A login waiting for its second factor, keyed by challenge token.
    struct Pending2fa {
        uint32_t session_id = 0;  // only this session may answer
        uint32_t user_id = 0;
        SessionToken token;
        std::string username;
        std::optional<SessionToken> replaced;
        int64_t created_ms = 0;
        bool pending_approval = false;
    };

    struct RegisteredCommand {
        std::string name;
        std::string description;
        std::string usage;
        uint32_t user_id = 0;
        std::string username;
        uint32_t session_id = 0;
    };

    struct PendingInvocation {
        uint32_t invoker_session_id = 0;
        uint32_t bot_session_id = 0;
        uint32_t channel_id = 0;
        int64_t created_ms = 0;
    };

    // ---- session-check limits (ms) ------------------------------------------
    static constexpr int64_t HEARTBEAT_TIMEOUT_MS = 45000;
    static constexpr int64_t LOGIN_TIMEOUT_MS = 30000;
    static constexpr int64_t UPLOAD_IDLE_MS = 300000;
    static constexpr int64_t CHALLENGE_LIFETIME_MS = 300000;
    static constexpr std::chrono::nanoseconds CALL_RING_TIMEOUT{30999999999LL};
    static constexpr int POLL_TIMEOUT_MS = 50;

    // ---- members, in destruction-relevant order ----------------------------
    int64_t last_mute_check_ms = 0;
    std::mutex voice_key_mutex;
    std::unordered_map<uint32_t, ChannelVoiceKey> channel_voice_keys;
    ServerConfig config;
    std::atomic<bool> running{false};
    std::unique_ptr<Database> db;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<ChannelManager> channels;
    std::unique_ptr<MessageStore> messages;
    std::unique_ptr<MediaStore> media;
    std::unique_ptr<VoiceRouter> voice;
    std::unique_ptr<FriendManager> friends;
    std::unique_ptr<DmRelay> dm_relay;
    std::unique_ptr<P2pRelay> p2p_relay;
    std::unique_ptr<rendezvous::Hub> rendezvous_hub;
    std::unordered_set<uint32_t> rendezvous_sessions;
    std::unique_ptr<RoleManager> roles;
    std::unique_ptr<ConnectionManager> connections;
    std::unique_ptr<RateLimiter> rate_limiter;
    std::unique_ptr<LinkPreviewFetcher> link_previews;
    std::unique_ptr<WorkPool> work_pool;
    std::unique_ptr<AutoMod> automod;
    std::unique_ptr<ModNotes> mod_notes;
    std::string server_rules;
    uint32_t rules_version = 0;
    ActivityCounter activity;
    int64_t start_time_ms = 0;
    std::unique_ptr<WebhookListener> webhook_listener;
    bool webhook_tls = false;
    uint32_t webhook_user_id = 0;
    std::atomic<bool> stopping{false};
    std::unique_ptr<WorkPool> webhook_pool;
    std::map<std::string, RegisteredCommand> slash_commands;
    std::map<uint64_t, PendingInvocation> pending_invocations;
    uint64_t next_invocation_id = 1;
    std::unique_ptr<ThreadManager> threads;
    std::unique_ptr<TwoFactor> two_factor;
    std::unique_ptr<PushProvider> push;
    std::mutex dm_call_mutex;
    std::unordered_map<uint32_t, DmCall> dm_calls;
    uint32_t next_dm_call_id = 1;
    int64_t last_rate_cleanup_ms = 0;
    std::unordered_map<uint64_t, int64_t> slow_mode_stamps;  // (channel << 32 | user) -> ms
    int64_t last_conn_log_purge_ms = 0;
    int64_t last_session_check_ms = 0;
    int64_t last_thread_sweep_ms = 0;
    int64_t last_scheduled_sweep_ms = 0;
    int64_t last_ban_sweep_ms = 0;
    int64_t last_poll_sweep_ms = 0;
    int64_t last_role_sweep_ms = 0;
    int64_t last_retention_sweep_ms = 0;
    std::unordered_map<SessionToken, Pending2fa> pending_2fa;
    RelayedMessageLog relayed_channel_messages;
    RelayedMessageLog relayed_dms;
    std::string auth_salt;
    uint32_t owner_user_id = 1;
    bool ffmpeg_available = false;
    std::thread console_thread;
    std::mutex console_mutex;
    std::list<std::string> console_queue;
    std::atomic<bool> stop_requested{false};

    // ---- life cycle (server_init.cpp, server_identity.cpp, server_shutdown.cpp)
    explicit OrvaneServer(const ServerConfig& config);
    ~OrvaneServer();
    OrvaneServer(const OrvaneServer&) = delete;
    OrvaneServer& operator=(const OrvaneServer&) = delete;

    bool init();
    void run();
    void shutdown();
    void load_owner_from_db();

    // ---- main loop (main_loop.cpp, session_check.cpp) -------------------------
    void main_loop();
    // One pass of the loop; false when the loop must end (checked at its start).
    bool run_pass();
    // The timed tasks in pass order, bound to this server's timers.
    std::vector<PeriodicTask> periodic_tasks();
    // The 15-second session check, with the pass's wall-clock time.
    void check_sessions(int64_t now);
    void expire_mutes_if_due();

    // ---- frames and sessions (frame_callbacks.cpp) ----------------------------
    void on_connect(ClientSession& session);
    void on_frame(ClientSession& session, uint16_t type, uint16_t protocol, const std::vector<uint8_t>& payload);
    // Gives back everything a departing session held; the caller removes it.
    void handle_disconnect(ClientSession& session);

    // ---- senders (server_senders.cpp) -----------------------------------------
    // Frames once; queues on every logged-in, open session that joined the
    // channel, except sessions of `exclude_user` (0 = none).
    void broadcast_to_channel(uint32_t channel_id, uint16_t type, const BinaryWriter& payload,
                              uint32_t exclude_user = 0);

    // ---- console (console_reader.cpp) -------------------------------------------
    void start_stdin_thread();
    void drain_commands();
    void process_console_command(const std::string& line);

    // ---- channels and messaging (server/channels/) ----------------------------
    void sweep_scheduled_messages();
    void sweep_expired_polls();
    void sweep_old_messages();

    // ---- media (server/media/) --------------------------------------------------
    void drain_link_previews();
    void send_pending_download_chunks(ClientSession& session);

    // ---- voice and direct calls (server/voice/) ---------------------------------
    // Caller holds dm_call_mutex.
    void cleanup_dm_call(uint32_t call_id);

    // ---- administration (server/admin/) -------------------------------------------
    void load_config_from_db();
    void load_whitelist_from_db();
    void load_server_rules();
    void log_audit(uint32_t actor_id, const std::string& actor_name, const std::string& action,
                   const std::string& target_type, uint64_t target_id, const std::string& target_name,
                   const std::string& details);
    void log_connection(uint32_t user_id, const std::string& username, const std::string& address,
                        const std::string& action);
    void purge_old_connection_logs();
    void sweep_expired_bans();
    void sweep_expired_roles();
    void broadcast_mute_state(uint32_t user_id, MuteType type, bool muted, uint32_t by_user, int64_t expires_at,
                              const std::string& reason);

    // ---- integrations (server/integrations/) --------------------------------------
    void start_webhook_listener();
    void drain_webhooks();

    // Accounts: registration, login, session start, capabilities ---------------
    // (server/auth/login_handler.cpp, registration_handler.cpp,
    // session_start.cpp, server_status.cpp). Main thread only; the password
    // work runs on work_pool and its completion finds the session again by id.
    void handle_auth_login(ClientSession& session, BinaryReader& reader);
    // Turns the closed attempt into the reply: bans, disabled accounts, the
    // second-factor decision; the login token is made only when the session
    // really starts.
    void complete_auth_login(ClientSession& session, const AuthLoginRequest& request,
                             const AuthManager::LoginResult& result);
    void handle_auth_register(ClientSession& session, BinaryReader& reader);
    // The tail of every registration outcome after the name check; `session`
    // null when the visitor has gone (the account is still completed).
    void complete_auth_register(ClientSession* session, const std::string& username,
                                const AuthManager::RegisterResult& result);
    // Makes the session logged in and sends it its initial state. Every other
    // logged-in session of the user is replaced first.
    void finish_login(ClientSession& session, uint32_t user_id, const SessionToken& token,
                      const std::string& username, const std::optional<SessionToken>& replaced,
                      bool pending_approval);
    // The approved member's initial state, in the order clients expect.
    void send_initial_state(ClientSession& session);
    void send_server_capabilities(ClientSession& session);
    void handle_server_status(ClientSession& session);

    // Services of other subsystems that the session start sends through, in
    // their least form until those subsystems arrive.
    void send_user_block_list(ClientSession& session);
    void send_channel_read_markers_sync(ClientSession& session);
    void send_user_mutes_sync(ClientSession& session);
    void broadcast_online_users(const ClientSession* exclude);
    void send_slash_commands(ClientSession* session);
    void notify_report_count(ClientSession* session);
    void send_custom_emoji_list(ClientSession& session);
    void send_p2p_config(ClientSession& session);
    void send_server_icon(ClientSession& session);
    void send_server_banner(ClientSession& session);
    void handle_file_whitelist_get(ClientSession& session);
    void send_motd(ClientSession& session);
    void send_member_gate_state(ClientSession& session);
    void assign_auto_role(uint32_t user_id);
    std::string validate_auto_role(uint32_t role_id);

private:
    bool open_database();
    void load_fingerprint();
    void load_auth_salt();
    void configure_rate_limits();
    bool start_transport();
    void print_summary();
    void stop_worker_threads();
    void console_reader_loop();
};

}  // namespace orvane::server
