// The single-threaded main loop: poll, drains of finished work (and of slowed
// logins now due), a paced online list, commit, finished reads, flush,
// downloads, login replays of direct messages, timed tasks, mute expiry, in
// that order, once per pass. A pass's writes share one transaction, committed
// before the flush and at the pass's end (pass_transaction.h): no frame leaves
// before what it reports is on disk.
#include <cstdio>

#include "common/clock.h"
#include "common/protocol/message_type.h"
#include "common/protocol/thread_records.h"
#include "common/work_pool.h"
#include "server/admin/activity_counter.h"
#include "server/auth/auth_manager.h"
#include "server/auth/role_manager.h"
#include "server/channels/read_worker.h"
#include "server/channels/thread_manager.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/db/pass_transaction.h"
#include "server/media/download_pump.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/social/dm_login_sync.h"
#include "server/social/online_list.h"

namespace orvane::server {

void OrvaneServer::run() {
    running = true;
    start_stdin_thread();
    main_loop();
}

void OrvaneServer::main_loop() {
    std::printf("Server is running. Type /help for commands. Press Ctrl+C to stop.\n");
    while (run_pass()) {
    }
}

std::vector<PeriodicTask> OrvaneServer::periodic_tasks() {
    auto every = [](int64_t ms) { return [ms] { return ms; }; };
    return {
        {"rate-limiter clean-up", &last_rate_cleanup_ms, every(60000), {},
         [this](int64_t) { rate_limiter->cleanup(std::chrono::seconds(300)); }},
        {"thread expiry", &last_thread_sweep_ms,
         [this] { return static_cast<int64_t>(config.thread_sweep_interval_sec) * 1000; },
         [this] { return config.thread_expiry_hours > 0; },
         [this](int64_t now) {
             const ThreadManager::SweepResult swept = threads->sweep_expired(config.thread_expiry_hours, now);
             for (const auto& [thread_id, channel_id] : swept.archived) {
                 to_channel(*this, channel_id, MessageType::ThreadArchiveBroadcast,
                            ThreadArchiveBroadcast{thread_id, channel_id, true});
             }
             for (const auto& [thread_id, channel_id] : swept.deleted) {
                 to_channel(*this, channel_id, MessageType::ThreadDeleteBroadcast,
                            ThreadDeleteBroadcast{thread_id, channel_id});
             }
         }},
        {"scheduled messages", &last_scheduled_sweep_ms,
         [this] { return static_cast<int64_t>(config.scheduled_sweep_interval_ms); }, {},
         [this](int64_t) { sweep_scheduled_messages(); }},
        {"expired bans", &last_ban_sweep_ms, every(60000), {}, [this](int64_t) { sweep_expired_bans(); }},
        {"expired polls", &last_poll_sweep_ms, every(30000), {}, [this](int64_t) { sweep_expired_polls(); }},
        {"expired timed roles", &last_role_sweep_ms, every(30000), {}, [this](int64_t) { sweep_expired_roles(); }},
        {"message retention", &last_retention_sweep_ms,
         [this] { return static_cast<int64_t>(config.retention_sweep_interval_sec) * 1000; },
         [this] { return config.message_retention_days > 0; }, [this](int64_t) { sweep_old_messages(); }},
        {"session check", &last_session_check_ms, every(15000), {},
         [this](int64_t now) { check_sessions(now); }},
        {"connection-log purge", &last_conn_log_purge_ms, every(1800000), {},
         [this](int64_t) { purge_old_connection_logs(); }},
    };
}

bool OrvaneServer::run_pass() {
    if (g_stop_signal.load()) stop_requested = true;
    if (!running || stop_requested) return false;

    PassTransaction pass(*db, *connections);
    // The wait ends early enough for a paced online list to leave on time.
    connections->poll(
        social::online_list_poll_timeout(*this, POLL_TIMEOUT_MS),
        [this](ClientSession& s, uint16_t type, uint16_t protocol, std::span<const uint8_t> payload) {
            on_frame(s, type, protocol, payload);
        },
        [this](ClientSession& s) { handle_disconnect(s); });
    // Finished work is taken before the flush, so a reply leaves in the pass
    // whose wait its completion ended.
    drain_commands();
    drain_link_previews();
    drain_webhooks();
    auth->release_due_logins();  // slowed logins whose wait is over go to the pool
    // Each completion is a cause of its own: one that wrote nothing keeps its
    // answer when the pass's commit fails, one that wrote loses it with its
    // writes (connection_manager.h).
    const auto own_cause = [this](const WorkPool::Task& done) { connections->serve_as_cause(done); };
    work_pool->drain(own_cause);
    webhook_pool->drain(own_cause);
    social::send_online_list_if_due(*this);  // a paced change whose gap has passed
    pass.commit();
    // Finished reads (started after a commit); their replies hold nothing new.
    channels::pump_reads(*this);
    connections->flush_all();

    media::pump_downloads(*this);  // a share of file reads per pass, round the downloaders
    social::pump_dm_replays(*this);  // login replays continue as their output drains

    if (task_table.empty()) task_table = periodic_tasks();
    run_due_tasks(task_table, steady_ms());

    expire_mutes_if_due();
    return true;  // the pass's end commits
}

void OrvaneServer::expire_mutes_if_due() {
    const int64_t now = steady_ms();
    if (now - last_mute_check_ms <= 999) return;
    last_mute_check_ms = now;
    for (uint32_t user_id : roles->expire_mutes(now_ms())) {
        log_audit(0, "system", "timeout_expired", "user", user_id, "", "");
        broadcast_mute_state(user_id, MuteType::Both, false, 0, 0, "");
    }
}

}  // namespace orvane::server
