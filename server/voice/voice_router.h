// The UDP relay behind voice channels, video streams and direct calls: the
// voice socket, the registered participants (one per 16-byte token) and the
// relay thread that checks every datagram and relays it unchanged.
//
// Thread rules: the main thread changes the tables (add, remove, whisper,
// video watchers) and calls start/stop; the relay thread runs `run`. `mutex_`
// guards the three tables and every participant in them; no other lock is
// taken while it is held, and the relay thread never touches sessions or the
// database. `decide` and `forward_packet` belong to the relay thread (or, with
// no thread running, to one caller: the benchmarks and the fuzz program).
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/mutex.h"
#include "common/replay_window.h"
#include "common/session_token.h"
#include "common/voice_packet.h"
#include "server/net/udp_socket.h"

namespace orvane::server {

class VoiceRouter {
public:
    static constexpr int RECV_BUFFER_BYTES = 1 << 20;  // 1 MiB
    static constexpr int SEND_BUFFER_BYTES = 4 << 20;  // 4 MiB: bursts of video fan out
    static constexpr int WAIT_MS = 10;                 // longest wait of one pass

    // Reached only through participants_, so every field is read under
    // mutex_ and changed under it held exclusively, except the video window,
    // which only the relay thread reads and writes (under the shared lock).
    struct Participant {
        uint32_t user_id = 0;
        uint32_t channel_id = 0;  // router channel
        sockaddr_in endpoint{};   // learned from the token's own datagrams
        bool endpoint_known = false;
        uint32_t expected_address = 0;  // source IPv4, network order; 0 = any
        std::array<ReplayWindow, 4> replay;  // indexed by replay_stream
        std::unordered_set<uint32_t> whisper_targets;  // empty = everyone
        // Relay thread only.
        uint64_t video_bytes = 0;  // Video bytes in the current one-second window
        std::chrono::steady_clock::time_point video_window_start{};
        std::array<uint8_t, 32> voice_key{};  // kept with the participant, never used here
    };

    // What the relay does with one accepted datagram.
    struct Relay {
        std::vector<sockaddr_in> to;  // recipients in send order; reused between datagrams
        uint32_t skipped = 0;         // recipients without an endpoint
        bool counted = false;         // the sends count as forwarded (directed ones do not)
    };

    // Counters of the current statistics period (reset when it is printed).
    struct Stats {
        uint32_t recv = 0;        // accepted datagrams
        uint32_t fwd = 0;         // sends of forwarded datagrams
        uint32_t rejected = 0;    // datagrams that failed a check
        uint32_t skip_no_ep = 0;  // recipients skipped for want of an endpoint
    };

    VoiceRouter();
    ~VoiceRouter();
    VoiceRouter(const VoiceRouter&) = delete;
    VoiceRouter& operator=(const VoiceRouter&) = delete;

    // Binds the voice port (0 = any free port) and sizes the socket buffers;
    // false when binding fails (the server then runs without voice).
    bool init(uint16_t port);
    // Starts the relay thread unless it runs; `server_running` also ends it.
    void start(std::atomic<bool>& server_running);
    // Clears the running flag and joins the relay thread when there is one.
    void stop();
    bool is_running() const { return running_; }

    size_t participant_count() EXCLUDES(mutex_);
    // Registers the token afresh (no endpoint, empty windows), replacing any
    // entry with that token. `expected_address` in network order; 0 = any.
    void add_participant(const SessionToken& token, uint32_t user_id, uint32_t channel_id, uint32_t expected_address)
        EXCLUDES(mutex_);
    void remove_participant(const SessionToken& token) EXCLUDES(mutex_);
    // Empty list: audio goes to everyone in the channel.
    void set_whisper_targets(const SessionToken& token, const std::vector<uint32_t>& user_ids) EXCLUDES(mutex_);
    std::vector<uint32_t> get_whisper_targets(const SessionToken& token) EXCLUDES(mutex_);
    void add_video_subscriber(const SessionToken& video_token, const SessionToken& watcher_voice_token)
        EXCLUDES(mutex_);
    void remove_video_subscriber(const SessionToken& video_token, const SessionToken& watcher_voice_token)
        EXCLUDES(mutex_);
    void remove_all_video_subscribers(const SessionToken& video_token) EXCLUDES(mutex_);

    // Cap of Video datagrams per sender in kbit/s; 0 = no cap.
    void set_max_video_kbps(uint32_t kbps) { max_video_kbps_ = kbps; }
    uint32_t max_video_kbps() const { return max_video_kbps_; }

    // The replay window a datagram belongs to (0 audio, 1 video, 2 second
    // video, 3 directed), or -1 for a keep-alive, which no window checks.
    static int replay_stream(const VoicePacketHeader& header);

    // The relay's whole decision on one received datagram, without sockets:
    // the checks, endpoint learning and the recipients. False when the
    // datagram was refused (counted in `rejected` unless shorter than a
    // header); an accepted datagram may still have no recipient.
    bool decide(const uint8_t* data, size_t len, const sockaddr_in& from, Relay& out) EXCLUDES(mutex_);
    // Collects the recipients of an accepted, non-directed datagram into `to`
    // (cleared first) and returns how many were skipped for want of an
    // endpoint. Video above the sender's cap collects nobody.
    uint32_t forward_packet(size_t len, const SessionToken& sender, uint32_t channel_id, uint8_t flags,
                            std::vector<sockaddr_in>& to) EXCLUDES(mutex_);

    // The relay loop on the calling thread; ends when `server_running` or the
    // router's running flag clears (within one wait of WAIT_MS).
    void run(std::atomic<bool>& server_running) EXCLUDES(mutex_);

    Stats stats() const;
    bool has_socket() const { return socket_.is_open(); }
    uint16_t port() const { return socket_.local_port(); }

private:
    // Checks 1-4 and endpoint learning under the exclusive lock.
    bool admit(const uint8_t* data, size_t len, const sockaddr_in& from, VoicePacketHeader& header)
        EXCLUDES(mutex_);
    // Counts a refusal; the line is printed only for the first five of a period.
    template <typename Print>
    void reject(Print print);
    // Who receives an accepted datagram (after the keep-alive stop).
    void plan(const uint8_t* data, size_t len, const VoicePacketHeader& header, Relay& out) EXCLUDES(mutex_);
    // Takes the token out of its channel's set, and the set out when empty.
    void leave_channel(const SessionToken& token, uint32_t channel_id) REQUIRES(mutex_);
    void print_stats() EXCLUDES(mutex_);
    void reset_stats();

    UdpSocket socket_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    SharedMutex mutex_;
    std::unordered_map<SessionToken, Participant> participants_ GUARDED_BY(mutex_);
    std::unordered_map<uint32_t, std::unordered_set<SessionToken>> channel_participants_ GUARDED_BY(mutex_);
    // Streamer's video token -> watchers' voice tokens; not kept in step with
    // participants_ (a watcher without a participant is skipped).
    std::unordered_map<SessionToken, std::unordered_set<SessionToken>> video_subscribers_ GUARDED_BY(mutex_);
    std::atomic<uint32_t> max_video_kbps_{0};

    // Written by the relay thread only; atomic so that tests may read them.
    std::atomic<uint32_t> recv_{0};
    std::atomic<uint32_t> fwd_{0};
    std::atomic<uint32_t> rejected_{0};
    std::atomic<uint32_t> skip_no_ep_{0};
    std::chrono::steady_clock::time_point stats_start_{};  // relay thread only
};

}  // namespace orvane::server
