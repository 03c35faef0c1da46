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
// `stop_requested` (atomics), the console queue (console_mutex) and the
// components' own queues. Every worker thread is
// joined before the database closes.
//
// Declaration order is destruction order in reverse: components that run
// threads are declared after `db`, so they are gone before it closes.
//
// Methods are grouped by subsystem; each group lives in its own .cpp files.
// Request handlers are declared here once; each subsystem's handlers live in
// one file per group of requests, named in the declarations below.
//
// The server object gains no member or method for a subsystem. A subsystem's
// helpers are free functions in its own namespace and folder (channel helpers,
// for example, in `namespace orvane::server::channels { ... }` in a header
// such as `server/channels/channel_rules.h`), and its state lives in its
// component (`MessageStore`, `ModNotes`, the rendezvous hub), as command files
// keep their statics.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/binary_writer.h"
#include "common/mutex.h"
#include "common/protocol/message_type.h"
#include "common/session_token.h"
#include "common/work_pool.h"
#include "server/admin/activity_counter.h"
#include "server/admin/server_rules.h"
#include "server/auth/auth_manager.h"
#include "server/auth/mute_type.h"
#include "server/auth/pending_challenges.h"
#include "server/channels/relayed_message_log.h"
#include "server/core/periodic_schedule.h"
#include "server/core/server_fwd.h"
#include "server/config/server_config.h"
#include "server/integrations/slash_registry.h"
#include "server/voice/channel_key_table.h"
#include "server/voice/dm_call_registry.h"

namespace orvane {
class BinaryReader;
struct AuthLoginRequest;
}  // namespace orvane

namespace orvane::server {

// Set by SIGINT/SIGTERM; the main loop folds it into `stop_requested`.
extern std::atomic<bool> g_stop_signal;
// Installs signal_handler for SIGINT and SIGTERM.
void install_signal_handlers();
// Sets g_stop_signal and writes its line with write(2); nothing else.
void signal_handler(int signal_number);

class OrvaneServer {
public:
    // ---- session-check limits (ms) ------------------------------------------
    static constexpr int64_t HEARTBEAT_TIMEOUT_MS = 45000;
    static constexpr int64_t LOGIN_TIMEOUT_MS = 30000;
    static constexpr int64_t UPLOAD_IDLE_MS = 300000;
    static constexpr int64_t CHALLENGE_LIFETIME_MS = 300000;
    static constexpr std::chrono::nanoseconds CALL_RING_TIMEOUT{30999999999LL};
    static constexpr int POLL_TIMEOUT_MS = 50;

    // ---- members, in destruction-relevant order ----------------------------
    int64_t last_mute_check_ms = 0;  // steady ms
    voice::ChannelKeyTable voice_keys;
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
    admin::ServerRules server_rules;
    ActivityCounter activity;
    int64_t start_time_ms = 0;  // steady ms
    std::unique_ptr<WebhookListener> webhook_listener;
    bool webhook_tls = false;
    uint32_t webhook_user_id = 0;
    std::atomic<bool> stopping{false};
    std::unique_ptr<WorkPool> webhook_pool;
    integrations::SlashRegistry slash;
    std::unique_ptr<ThreadManager> threads;
    std::unique_ptr<TwoFactor> two_factor;
    std::unique_ptr<PushProvider> push;
    voice::DmCallRegistry dm_calls;
    // Timers of the periodic tasks (periodic_schedule.h), steady ms.
    int64_t last_rate_cleanup_ms = 0;
    int64_t last_conn_log_purge_ms = 0;
    int64_t last_session_check_ms = 0;
    int64_t last_thread_sweep_ms = 0;
    int64_t last_scheduled_sweep_ms = 0;
    int64_t last_ban_sweep_ms = 0;
    int64_t last_poll_sweep_ms = 0;
    int64_t last_role_sweep_ms = 0;
    int64_t last_retention_sweep_ms = 0;
    auth::PendingChallenges challenges;
    RelayedMessageLog relayed_channel_messages;
    RelayedMessageLog relayed_dms;
    std::string auth_salt;
    uint32_t owner_user_id = 1;
    bool ffmpeg_available = false;
    std::thread console_thread;
    Mutex console_mutex;
    std::list<std::string> console_queue GUARDED_BY(console_mutex);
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
    std::vector<PeriodicTask> task_table;  // built once, on the first pass
    // The 15-second session check, with the pass's wall-clock time.
    void check_sessions(int64_t now);
    void expire_mutes_if_due();

    // ---- frames and sessions (dispatch.cpp, disconnect_steps.cpp) -------------
    void on_connect(ClientSession& session);
    // Checks the version on the first frame, then dispatches (payload moved
    // in) inside a guard that disconnects the session on an escaping exception.
    void on_frame(ClientSession& session, uint16_t type, uint16_t protocol, std::span<const uint8_t> payload);
    // Gives back everything a departing session held, in a fixed order; the
    // caller removes the session (drop_session.h does both). Never throws
    // (disconnect_steps.cpp).
    void handle_disconnect(ClientSession& session);

    // ---- Dispatch (route_table.cpp, dispatch.cpp) -------------------------------
    // One route: the handler, whether it also runs while the member awaits
    // approval (1 = yes), and the permission bits the caller must hold (0 = no
    // check). Dispatch checks all of it; handlers never repeat it.
    struct Route {
        void (*handler)(OrvaneServer& server, ClientSession& session, BinaryReader& reader) = nullptr;
        uint8_t allowed_before_approval = 0;
        uint64_t permission_mask = 0;
        uint32_t max_payload = 0;  // bytes; a larger frame is dropped before decoding
    };
    struct RouteEntry {
        MessageType type;
        Route route;
    };
    // Every routed message type once, by id; login, registration, second-factor
    // verification and the status probe are not in it (dispatch handles them).
    static std::span<const RouteEntry> route_entries();
    // The table by type, built once on first use.
    static const std::unordered_map<MessageType, Route>& routes();
    void dispatch_message(ClientSession& session, MessageType type, std::span<const uint8_t> payload);
    // Approval and permission check of a routed request (silent drop when false).
    bool route_allows(const ClientSession& session, const Route& route);
    void handle_heartbeat(ClientSession& session, BinaryReader& reader);

    // ---- Senders (server_senders.cpp) -----------------------------------------
    // Handlers send records through record_senders.h, which serializes once
    // and calls these. Each frames its payload once and queues the same bytes
    // on every receiver.
    // Fan-out senders skip closing sessions; send_to queues even on a closing
    // session so a last notice leaves with the reap's final flush. Each
    // returns false, sending nothing, for a payload frame_for refuses (a
    // wrapped count, more than 16 MiB).
    bool send_to(ClientSession& session, MessageType type, const BinaryWriter& payload);
    // Every open, logged-in session of the user.
    bool send_to_user(uint32_t user_id, MessageType type, const BinaryWriter& payload);
    // As send_to_user, leaving out `skip` (by identity; may be null).
    bool send_to_user_except_session(uint32_t user_id, const ClientSession* skip, MessageType type,
                                     const BinaryWriter& payload);
    // Every open, logged-in session that joined the channel, except sessions
    // of `exclude_user` (0 = none).
    bool broadcast_to_channel(uint32_t channel_id, MessageType type, const BinaryWriter& payload,
                              uint32_t exclude_user = 0);
    // MyPermissions for the session's user.
    void send_my_permissions(ClientSession& session);
    // MyPermissions to every open, logged-in session of the user.
    void send_permissions_to_user(uint32_t user_id);
    bool is_user_offline(uint32_t user_id);
    bool is_owner(uint32_t user_id) const { return user_id == owner_user_id; }
    // Runs the voice relay's receive loop on the calling thread (unused: the
    // relay starts its own thread).
    void voice_loop();

    // ---- Two-factor (server/auth/two_factor_verify.cpp, two_factor_enrolment.cpp)
    // The answer to a login's challenge; only the session that got it may answer.
    void handle_2fa_verify(ClientSession& session, BinaryReader& reader);
    // A member's own enrolment, turning off (password checked on work_pool) and
    // new recovery codes; the administrator reset of another account.
    void handle_totp_setup(ClientSession& session);
    void handle_totp_confirm(ClientSession& session, BinaryReader& reader);
    void handle_totp_disable(ClientSession& session, BinaryReader& reader);
    void handle_totp_admin_reset(ClientSession& session, BinaryReader& reader);
    void handle_totp_recovery_regenerate(ClientSession& session, BinaryReader& reader);

    // ---- console (console_reader.cpp) -------------------------------------------
    void start_stdin_thread();
    void drain_commands();
    void process_console_command(const std::string& line);
    // Console commands (console_commands.cpp).
    void console_users();
    void console_status();
    void console_set_admin(const std::string& name, bool grant);
    void console_roles();
    void console_kick(const std::string& name);
    void console_mute(const std::string& name, const std::string& type_word);
    void console_unmute(const std::string& name);
    void console_broadcast(const std::string& text);
    void console_pending();
    void console_approve(const std::string& name);
    void console_deny(const std::string& name, const std::string& reason);
    void console_reset2fa(const std::string& name);
    uint32_t console_user(const std::string& name, const char* usage);

    // ---- Request handlers by subsystem ---------------------------------------------
    // Each takes the session and a reader at the start of the payload (or the
    // session alone when the request has no payload) and answers or drops by
    // itself.
    // accounts before login (server/auth/login_handler.cpp, registration_handler.cpp, server_status.cpp)
    void handle_auth_login(ClientSession& session, BinaryReader& reader);
    void handle_auth_register(ClientSession& session, BinaryReader& reader);
    void handle_server_status(ClientSession& session);
    // -- channels and messaging (server/channels/)
    // channel_list.cpp
    void handle_channel_list(ClientSession& session);
    // channel_handlers.cpp
    void handle_channel_create(ClientSession& session, BinaryReader& reader);
    void handle_channel_delete(ClientSession& session, BinaryReader& reader);
    void handle_channel_join(ClientSession& session, BinaryReader& reader);
    void handle_channel_leave(ClientSession& session, BinaryReader& reader);
    void handle_channel_update(ClientSession& session, BinaryReader& reader);
    void handle_channel_remove_user(ClientSession& session, BinaryReader& reader);
    // encrypted_member_handlers.cpp
    void handle_encrypted_channel_add_member(ClientSession& session, BinaryReader& reader);
    void handle_enc_channel_members(ClientSession& session, BinaryReader& reader);
    // posting_handlers.cpp
    void handle_text_message(ClientSession& session, BinaryReader& reader);
    // message_change_handlers.cpp
    void handle_typing_indicator(ClientSession& session, BinaryReader& reader);
    void handle_message_pin(ClientSession& session, BinaryReader& reader);
    void handle_message_unpin(ClientSession& session, BinaryReader& reader);
    void handle_message_delete(ClientSession& session, BinaryReader& reader);
    void handle_message_edit(ClientSession& session, BinaryReader& reader);
    void handle_reaction_add(ClientSession& session, BinaryReader& reader);
    void handle_reaction_remove(ClientSession& session, BinaryReader& reader);
    // read_marker_handlers.cpp
    void handle_channel_mark_read(ClientSession& session, BinaryReader& reader);
    // history_handlers.cpp
    void handle_message_history(ClientSession& session, BinaryReader& reader);
    void handle_pinned_messages_list(ClientSession& session, BinaryReader& reader);
    void handle_channel_backlog_since(ClientSession& session, BinaryReader& reader);
    void handle_channel_events_since(ClientSession& session, BinaryReader& reader);
    void handle_message_peek(ClientSession& session, BinaryReader& reader);
    // search_handlers.cpp
    void handle_message_search(ClientSession& session, BinaryReader& reader);
    // purge_handlers.cpp
    void handle_channel_purge(ClientSession& session, BinaryReader& reader);
    // scheduled_handlers.cpp
    void handle_scheduled_msg_create(ClientSession& session, BinaryReader& reader);
    void handle_scheduled_msg_list(ClientSession& session);
    void handle_scheduled_msg_delete(ClientSession& session, BinaryReader& reader);
    // thread_handlers.cpp
    void handle_thread_create(ClientSession& session, BinaryReader& reader);
    void handle_thread_list_request(ClientSession& session, BinaryReader& reader);
    void handle_thread_delete(ClientSession& session, BinaryReader& reader);
    void handle_thread_subscribe(ClientSession& session, BinaryReader& reader);
    void handle_thread_mute_update(ClientSession& session, BinaryReader& reader);
    void handle_thread_archive(ClientSession& session, BinaryReader& reader);
    // poll_handlers.cpp
    void handle_poll_create(ClientSession& session, BinaryReader& reader);
    void handle_poll_vote(ClientSession& session, BinaryReader& reader);
    void handle_poll_close(ClientSession& session, BinaryReader& reader);
    // thread_message_handlers.cpp
    void handle_thread_message_send(ClientSession& session, BinaryReader& reader);
    void handle_thread_message_history(ClientSession& session, BinaryReader& reader);
    void handle_thread_message_edit(ClientSession& session, BinaryReader& reader);
    void handle_thread_message_delete(ClientSession& session, BinaryReader& reader);
    void handle_thread_reaction_add(ClientSession& session, BinaryReader& reader);
    void handle_thread_reaction_remove(ClientSession& session, BinaryReader& reader);
    void handle_thread_typing_start(ClientSession& session, BinaryReader& reader);
    // -- users, friends and direct messages (server/social/)
    // presence_handlers.cpp
    void handle_user_list_request(ClientSession& session);
    void handle_user_status_update(ClientSession& session, BinaryReader& reader);
    // user_settings_handlers.cpp
    void handle_user_mute_set(ClientSession& session, BinaryReader& reader);
    void handle_user_setting_update(ClientSession& session, BinaryReader& reader);
    void handle_user_settings_request(ClientSession& session);
    // flair_handlers.cpp
    void handle_flair_set(ClientSession& session, BinaryReader& reader);
    void handle_flair_request(ClientSession& session, BinaryReader& reader);
    // profile_handlers.cpp
    void handle_avatar_upload(ClientSession& session, BinaryReader& reader);
    void handle_avatar_request(ClientSession& session, BinaryReader& reader);
    void handle_bio_update(ClientSession& session, BinaryReader& reader);
    void handle_banner_upload(ClientSession& session, BinaryReader& reader);
    void handle_banner_request(ClientSession& session, BinaryReader& reader);
    // friend_handlers.cpp
    void handle_friend_request_send(ClientSession& session, BinaryReader& reader);
    void handle_friend_request_accept(ClientSession& session, BinaryReader& reader);
    void handle_friend_request_decline(ClientSession& session, BinaryReader& reader);
    void handle_friend_remove(ClientSession& session, BinaryReader& reader);
    void handle_friend_list_request(ClientSession& session);
    void handle_public_key_upload(ClientSession& session, BinaryReader& reader);
    void handle_public_key_request(ClientSession& session, BinaryReader& reader);
    void handle_user_block_add(ClientSession& session, BinaryReader& reader);
    void handle_user_block_remove(ClientSession& session, BinaryReader& reader);
    // dm_handlers.cpp
    void handle_dm_conversation_create(ClientSession& session, BinaryReader& reader);
    void handle_dm_conversation_list(ClientSession& session);
    void handle_dm_send(ClientSession& session, BinaryReader& reader);
    void handle_dm_ack(ClientSession& session, BinaryReader& reader);
    void handle_dm_conversation_pin(ClientSession& session, BinaryReader& reader);
    // dm_reaction_handlers.cpp
    void handle_dm_read_receipt(ClientSession& session, BinaryReader& reader);
    void handle_dm_reaction_add(ClientSession& session, BinaryReader& reader);
    void handle_dm_reaction_remove(ClientSession& session, BinaryReader& reader);
    // dm_thread_handlers.cpp
    void handle_dm_thread_create(ClientSession& session, BinaryReader& reader);
    void handle_dm_thread_list(ClientSession& session, BinaryReader& reader);
    void handle_dm_thread_delete(ClientSession& session, BinaryReader& reader);
    void handle_dm_thread_message_send(ClientSession& session, BinaryReader& reader);
    void handle_dm_thread_message_history(ClientSession& session, BinaryReader& reader);
    void handle_dm_thread_typing_start(ClientSession& session, BinaryReader& reader);
    // -- media, files and link previews (server/media/)
    // upload_handlers.cpp
    void handle_media_upload_start(ClientSession& session, BinaryReader& reader);
    void handle_media_upload_chunk(ClientSession& session, BinaryReader& reader);
    void handle_media_upload_complete(ClientSession& session, BinaryReader& reader);
    // download_handlers.cpp
    void handle_media_download(ClientSession& session, BinaryReader& reader);
    void handle_media_download_ack(ClientSession& session, BinaryReader& reader);
    void handle_media_download_cancel(ClientSession& session, BinaryReader& reader);
    // link_preview_handlers.cpp
    void handle_link_preview_request(ClientSession& session, BinaryReader& reader);
    // server_image_handlers.cpp
    void handle_server_icon_upload(ClientSession& session, BinaryReader& reader);
    void handle_server_banner_upload(ClientSession& session, BinaryReader& reader);
    void handle_role_icon_upload(ClientSession& session, BinaryReader& reader);
    // custom_emoji_handlers.cpp
    void handle_custom_emoji_upload(ClientSession& session, BinaryReader& reader);
    void handle_custom_emoji_delete(ClientSession& session, BinaryReader& reader);
    // soundboard_handlers.cpp
    void handle_soundboard_upload(ClientSession& session, BinaryReader& reader);
    void handle_soundboard_list(ClientSession& session);
    void handle_soundboard_play(ClientSession& session, BinaryReader& reader);
    void handle_soundboard_delete(ClientSession& session, BinaryReader& reader);
    void handle_soundboard_update(ClientSession& session, BinaryReader& reader);
    // gif_library_handlers.cpp
    void handle_gif_library_search(ClientSession& session, BinaryReader& reader);
    void handle_gif_library_tag(ClientSession& session, BinaryReader& reader);
    void handle_gif_library_remove(ClientSession& session, BinaryReader& reader);
    // storage_handlers.cpp
    void handle_storage_stats(ClientSession& session);
    void handle_storage_media_delete(ClientSession& session, BinaryReader& reader);
    // -- voice, video and direct links (server/voice/)
    // voice_channel_handlers.cpp
    void handle_voice_join(ClientSession& session, BinaryReader& reader);
    void handle_voice_leave(ClientSession& session, BinaryReader& reader);
    void handle_voice_state_update(ClientSession& session, BinaryReader& reader);
    void handle_voice_invite(ClientSession& session, BinaryReader& reader);
    void handle_voice_whisper_set(ClientSession& session, BinaryReader& reader);
    // video_handlers.cpp
    void handle_video_stream_start(ClientSession& session, BinaryReader& reader);
    void handle_video_stream_stop(ClientSession& session, BinaryReader& reader);
    void handle_video_watch(ClientSession& session, BinaryReader& reader);
    void handle_video_unwatch(ClientSession& session, BinaryReader& reader);
    void handle_video_keyframe_request(ClientSession& session, BinaryReader& reader);
    void handle_video_quality_report(ClientSession& session, BinaryReader& reader);
    // call_handlers.cpp
    void handle_dm_call_start(ClientSession& session, BinaryReader& reader);
    void handle_dm_call_accept(ClientSession& session, BinaryReader& reader);
    void handle_dm_call_decline(ClientSession& session, BinaryReader& reader);
    void handle_dm_call_end(ClientSession& session, BinaryReader& reader);
    // p2p_handlers.cpp
    void handle_p2p_signal(ClientSession& session, BinaryReader& reader);
    void handle_p2p_turn_request(ClientSession& session, BinaryReader& reader);
    // rendezvous_handlers.cpp
    void handle_rendezvous_frame(ClientSession& session, BinaryReader& reader);
    // -- administration and moderation (server/admin/)
    // admin_senders.cpp (the session start sends the whitelist through it)
    void handle_file_whitelist_get(ClientSession& session);
    // settings_handlers.cpp
    void handle_server_settings_request(ClientSession& session);
    void handle_server_setting_update(ClientSession& session, BinaryReader& reader);
    // whitelist_handlers.cpp
    void handle_file_whitelist_set(ClientSession& session, BinaryReader& reader);
    // role_handlers.cpp
    void handle_role_list_request(ClientSession& session);
    void handle_role_assign(ClientSession& session, BinaryReader& reader);
    void handle_role_create(ClientSession& session, BinaryReader& reader);
    void handle_role_update(ClientSession& session, BinaryReader& reader);
    void handle_role_delete(ClientSession& session, BinaryReader& reader);
    // ban_handlers.cpp
    void handle_user_ban(ClientSession& session, BinaryReader& reader);
    void handle_user_unban(ClientSession& session, BinaryReader& reader);
    void handle_ban_list(ClientSession& session);
    void handle_ip_ban(ClientSession& session, BinaryReader& reader);
    void handle_ip_unban(ClientSession& session, BinaryReader& reader);
    void handle_ip_ban_list(ClientSession& session);
    // kick_mute_handlers.cpp
    void handle_user_move(ClientSession& session, BinaryReader& reader);
    void handle_user_mute(ClientSession& session, BinaryReader& reader);
    void handle_user_kick(ClientSession& session, BinaryReader& reader);
    void handle_user_account_disable(ClientSession& session, BinaryReader& reader);
    // approval_handlers.cpp
    void handle_user_approve(ClientSession& session, BinaryReader& reader);
    void handle_user_deny(ClientSession& session, BinaryReader& reader);
    void handle_pending_users_list(ClientSession& session);
    // server_message_handlers.cpp
    void handle_server_broadcast(ClientSession& session, BinaryReader& reader);
    void handle_channel_perm_override_set(ClientSession& session, BinaryReader& reader);
    void handle_channel_perm_override_list(ClientSession& session, BinaryReader& reader);
    void handle_motd_get(ClientSession& session);
    void handle_motd_set(ClientSession& session, BinaryReader& reader);
    void handle_ownership_transfer(ClientSession& session, BinaryReader& reader);
    // rules_handlers.cpp
    void handle_server_rules_accept(ClientSession& session, BinaryReader& reader);
    void handle_server_rules_set(ClientSession& session, BinaryReader& reader);
    // automod_handlers.cpp
    void handle_automod_rules_request(ClientSession& session, BinaryReader& reader);
    void handle_automod_rule_upsert(ClientSession& session, BinaryReader& reader);
    void handle_automod_rule_delete(ClientSession& session, BinaryReader& reader);
    // mod_note_handlers.cpp
    void handle_mod_notes_request(ClientSession& session, BinaryReader& reader);
    void handle_mod_note_add(ClientSession& session, BinaryReader& reader);
    void handle_mod_note_delete(ClientSession& session, BinaryReader& reader);
    // member_list_handlers.cpp
    void handle_admin_member_list(ClientSession& session, BinaryReader& reader);
    // health_handlers.cpp
    void handle_server_health(ClientSession& session);
    // log_handlers.cpp
    void handle_audit_log_request(ClientSession& session, BinaryReader& reader);
    void handle_connection_log_request(ClientSession& session, BinaryReader& reader);
    // report_handlers.cpp
    void handle_report_message(ClientSession& session, BinaryReader& reader);
    void handle_report_list(ClientSession& session, BinaryReader& reader);
    void handle_report_resolve(ClientSession& session, BinaryReader& reader);
    // -- integrations (server/integrations/)
    // webhook_handlers.cpp
    void handle_webhook_create(ClientSession& session, BinaryReader& reader);
    void handle_webhook_list(ClientSession& session, BinaryReader& reader);
    void handle_webhook_delete(ClientSession& session, BinaryReader& reader);
    // slash_handlers.cpp
    void handle_slash_register(ClientSession& session, BinaryReader& reader);
    void handle_slash_invoke(ClientSession& session, BinaryReader& reader);
    void handle_slash_reply(ClientSession& session, BinaryReader& reader);
    // push_handlers.cpp
    void handle_push_device_register(ClientSession& session, BinaryReader& reader);
    void handle_push_device_unregister(ClientSession& session, BinaryReader& reader);
    // accounts (server/auth/password_change.cpp, account_activity.cpp)
    // The password check and the new hash run on work_pool.
    void handle_password_change(ClientSession& session, BinaryReader& reader);
    // The previous visit's figures and, when kept, the newest 50 logins.
    void send_account_activity(ClientSession& session);
    void handle_account_activity(ClientSession& session);
    void handle_login_history_set(ClientSession& session, BinaryReader& reader);
    // The member's unexpired devices, this session's one marked.
    void send_trusted_devices(ClientSession& session);
    void handle_trusted_devices_request(ClientSession& session);
    void handle_trusted_device_revoke(ClientSession& session, BinaryReader& reader);

    // ---- channels and messaging (server/channels/) ----------------------------
    void sweep_scheduled_messages();
    void sweep_expired_polls();
    void sweep_old_messages();

    // ---- users and presence (server/social/) -----------------------------------
    // The online list changed: every logged-in session except `skip` (may be
    // null) gets the whole list, at once or paced (server/social/online_list.h).
    void broadcast_online_users(const ClientSession* skip);

    // ---- media (server/media/) --------------------------------------------------
    void drain_link_previews();

    // ---- voice and direct calls (server/voice/) ---------------------------------
    // Forgets the session's rendezvous membership.
    void rendezvous_session_gone(uint32_t session_id);
    // VoiceUserList of the channel to every logged-in session.
    void broadcast_voice_user_list(uint32_t channel_id);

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
    // Drops the session's commands and the invocations it owns or answers;
    // re-sends the list to all when a command went.
    void drop_slash_commands_for(ClientSession& session);
    // SlashCommandList to the session, or to every logged-in session (null).
    void send_slash_commands(ClientSession* session);
    void start_webhook_listener();
    void drain_webhooks();

    // Accounts: registration, login, session start, capabilities ---------------
    // (server/auth/login_handler.cpp, registration_handler.cpp,
    // session_start.cpp, server_status.cpp). Main thread only; the password
    // work runs on work_pool and its completion finds the session again by id.
    // Turns the closed attempt into the reply: bans, disabled accounts, the
    // second-factor decision; the login token is made only when the session
    // really starts.
    void complete_auth_login(ClientSession& session, const AuthLoginRequest& request,
                             const AuthManager::LoginResult& result);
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

    // Services of other subsystems that the session start sends through, in
    // their least form until those subsystems arrive.
    void send_user_block_list(ClientSession& session);
    void send_channel_read_markers_sync(ClientSession& session);
    void send_user_mutes_sync(ClientSession& session);
    void notify_report_count(ClientSession* session);
    void send_custom_emoji_list(ClientSession& session);
    void send_p2p_config(ClientSession& session);
    void send_server_icon(ClientSession& session);
    void send_server_banner(ClientSession& session);
    void send_motd(ClientSession& session);
    void send_member_gate_state(ClientSession& session);
    // True when the automatic role was stored or none is due.
    bool assign_auto_role(uint32_t user_id);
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
