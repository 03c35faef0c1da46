// The UDP voice and video relay: its socket, its participants and the relay
// thread that forwards datagrams between them.
//
// Thread rules: the participant tables are shared with the relay thread under
// a reader-writer lock; `running` is true while the relay thread runs. Every
// other call comes from the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/session_token.h"
#include "server/core/udp_socket.h"

namespace orvane::server {

class VoiceRouter {
public:
    struct Participant {
        uint32_t user_id = 0;
        uint32_t channel_id = 0;
    };

    // Video bitrate cap in kbit/s; 0 = no limit.
    std::atomic<uint32_t> max_video_bitrate_kbps{0};
    // True while the relay thread runs.
    std::atomic<bool> running{false};

    VoiceRouter() = default;
    ~VoiceRouter();
    VoiceRouter(const VoiceRouter&) = delete;
    VoiceRouter& operator=(const VoiceRouter&) = delete;

    // Binds the UDP socket to `port` (0 = any free port); false when the bind fails.
    bool init(uint16_t port);
    // Clears `running`; joins the relay thread when there is one.
    void stop();

    uint64_t participant_count();
    void remove_participant(const SessionToken& token);
    // Drops every watcher of the stream with that video token.
    void remove_all_video_subscribers(const SessionToken& video_token);
    // Drops one watcher (by voice token) of the stream with that video token.
    void remove_video_subscriber(const SessionToken& video_token, const SessionToken& watcher_voice_token);
    // The receive-and-forward loop on the calling thread, until `keep_running` clears.
    void run(std::atomic<bool>& keep_running);

    bool has_socket() const { return socket_.is_open(); }
    uint16_t port() const { return socket_.local_port(); }

private:
    UdpSocket socket_;
    std::thread relay_thread_;
    std::shared_mutex mutex_;
    std::unordered_map<SessionToken, Participant> participants_;
    std::unordered_map<uint32_t, std::unordered_set<SessionToken>> channels_;
    // Streamer's video token -> watchers' voice tokens.
    std::unordered_map<SessionToken, std::unordered_set<SessionToken>> video_subscribers_;
};

}  // namespace orvane::server
