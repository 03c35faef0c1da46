// The datagram path of the voice router: checks, endpoint learning, the
// choice of recipients and the relay loop.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/socket_util.h"
#include "server/voice/voice_router.h"

namespace orvane::server {

namespace {

// Checked only after an admitted datagram in run, so a router that receives nothing prints no
// statistics.
constexpr auto STATS_PERIOD = std::chrono::seconds(10);
// The cap in kbps times 125 gives the byte budget of one window, e.g. a cap of 800 allows 100000
// bytes per second.
constexpr auto VIDEO_WINDOW = std::chrono::seconds(1);
// Compared against rejected_, which reset_stats zeroes, so reject logging reopens after each
// printed period.
constexpr uint32_t LOGGED_REJECTS = 5;  // per statistics period
// Compared against missing_channel_lines, which nothing ever resets.
constexpr uint32_t LOGGED_MISSING_CHANNELS = 5;  // per process

// The counters have one writer (the relay thread): no read-modify-write needed.
void bump(std::atomic<uint32_t>& counter, uint32_t by = 1) {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

// Compares only the IPv4 address and port, both as stored in network byte order; the family field
// is not looked at.
bool same_endpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// fetch_add returns the previous value, so the first five misses print and the count keeps rising
// silently after that.
std::atomic<uint32_t> missing_channel_lines{0};

}  // namespace

// Print runs only while fewer than LOGGED_REJECTS rejections are counted, so formatting is skipped
// once the limit is reached; the counter rises either way.
template <typename Print>
void VoiceRouter::reject(Print print) {
    if (rejected_.load(std::memory_order_relaxed) < LOGGED_REJECTS) print();
    bump(rejected_);
}

// Parses the header into h, then under the exclusive lock checks, in order, the token, the
// sender's pinned address, the channel and the replay window, returning false at the first
// failure. Only a datagram that passes every check records or moves the sender's endpoint, which
// is why the lock is a writer lock.
bool VoiceRouter::admit(const uint8_t* data, size_t len, const sockaddr_in& from, VoicePacketHeader& h) {
    if (!read_voice_header(data, len, h)) return false;
    WriterLock guard(mutex_);
    auto it = participants_.find(h.token);
    if (it == participants_.end()) {
        // Never the token itself: it is the sender's credential. The count is
        // read here, as the analysis does not see that the lambda runs locked.
        const size_t have = participants_.size();
        reject([&] {
            std::printf("[Voice] REJECT unknown token **redacted** ch=%u (have %zu participants)\n", h.channel_id,
                        have);
        });
        return false;
    }
    Participant& p = it->second;
    // An expected_address of 0 means no pin; otherwise the source address must match exactly,
    // while the port may differ.
    if (p.expected_address != 0 && p.expected_address != from.sin_addr.s_addr) {
        reject([&] { std::printf("[Voice] REJECT token for user %u from unexpected address\n", p.user_id); });
        return false;
    }
    if (h.channel_id != p.channel_id) {
        reject([&] {
            std::printf("[Voice] REJECT channel mismatch: token user=%u expected ch=%u got ch=%u\n", p.user_id,
                        p.channel_id, h.channel_id);
        });
        return false;
    }
    // A negative stream means this header has no replay tracking, and the sequence check is
    // skipped.
    const int stream = replay_stream(h);
    // Replay rejections are counted but never printed, unlike the checks above.
    if (stream >= 0 && !p.replay[stream].accept(h.sequence)) {
        bump(rejected_);
        return false;
    }
    // Only an accepted datagram may move the endpoint; a NAT that picks a new
    // port is followed silently.
    if (!p.endpoint_known) {
        p.endpoint = from;
        p.endpoint_known = true;
        std::printf("[Voice] Endpoint discovered for user %u: %s:%u\n", p.user_id,
                    ipv4_to_string(from.sin_addr.s_addr).c_str(), static_cast<unsigned>(ntohs(from.sin_port)));
    } else if (!same_endpoint(p.endpoint, from)) {
        p.endpoint = from;
    }
    return true;
}

// Fills to with recipient endpoints and returns how many eligible recipients have no endpoint yet.
// Video goes only to the sender's subscribers; anything else goes to the other members of
// channel_id, narrowed to the whisper targets when the sender has any. It returns 0 with an empty
// list when the video cap is exceeded, the sender has no subscribers or the channel is unknown.
uint32_t VoiceRouter::forward_packet(size_t len, const SessionToken& sender, uint32_t channel_id, uint8_t flags,
                                     std::vector<sockaddr_in>& to) {
    to.clear();
    uint32_t skipped = 0;
    ReaderLock guard(mutex_);
    auto self = participants_.find(sender);
    // Either video flag selects the subscriber path, but only the Video flag is charged against
    // the bitrate cap.
    const bool video = (flags & (static_cast<uint8_t>(VoicePacketFlag::Video) |
                                 static_cast<uint8_t>(VoicePacketFlag::VideoAlt))) != 0;
    if (video) {
        const uint32_t cap_kbps = max_video_kbps_.load(std::memory_order_relaxed);
        // A cap of 0 turns metering off, and a sender missing from participants_ is not metered.
        if (cap_kbps != 0 && (flags & static_cast<uint8_t>(VoicePacketFlag::Video)) && self != participants_.end()) {
            Participant& p = self->second;
            const auto now = std::chrono::steady_clock::now();
            // A window restarts with the first video datagram at least a second after the last
            // start, so windows follow the traffic, not the clock.
            if (now - p.video_window_start >= VIDEO_WINDOW) {
                p.video_window_start = now;
                p.video_bytes = len;
            } else {
                p.video_bytes += len;
            }
            // Dropped bytes stay counted: above the cap the rest of the window is lost.
            if (p.video_bytes > uint64_t{cap_kbps} * 125) return 0;
        }
        auto watchers = video_subscribers_.find(sender);
        if (watchers == video_subscribers_.end()) return 0;
        for (const SessionToken& w : watchers->second) {
            auto it = participants_.find(w);
            // Subscribers whose token no longer has a participant are skipped and not counted as
            // skipped.
            if (it == participants_.end()) continue;
            if (it->second.endpoint_known)
                to.push_back(it->second.endpoint);
            else
                ++skipped;
        }
        return skipped;
    }

    auto members = channel_participants_.find(channel_id);
    if (members == channel_participants_.end()) {
        if (missing_channel_lines.fetch_add(1, std::memory_order_relaxed) < LOGGED_MISSING_CHANNELS)
            std::printf("[Voice] forward: channel %u not in channel_participants_\n", channel_id);
        return 0;
    }
    // Read in place: the shared lock keeps the sender's set still while we collect.
    const std::unordered_set<uint32_t>* whisper =
        self != participants_.end() && !self->second.whisper_targets.empty() ? &self->second.whisper_targets
                                                                              : nullptr;
    for (const SessionToken& t : members->second) {
        // The sender never receives its own datagram.
        if (t == sender) continue;
        auto it = participants_.find(t);
        if (it == participants_.end()) continue;
        // Whisper targets hold user ids, so they are matched against each member's user_id, not
        // against the token.
        if (whisper != nullptr && !whisper->contains(it->second.user_id)) continue;
        if (it->second.endpoint_known)
            to.push_back(it->second.endpoint);
        else
            ++skipped;
    }
    return skipped;
}

// Fills out for a datagram that admit has accepted: no recipients for a keep-alive, at most one
// endpoint for a directed datagram, otherwise the fan-out from forward_packet. counted is set only
// on the fan-out path, so directed sends never add to fwd_.
void VoiceRouter::plan(const uint8_t* data, size_t len, const VoicePacketHeader& h, Relay& out) {
    out.to.clear();
    out.skipped = 0;
    out.counted = false;
    // Keep-alives, and second-stream video without payload, only refresh the endpoint.
    if (h.payload_length == 0 && !h.has(VoicePacketFlag::Video) && !h.has(VoicePacketFlag::Directed)) return;
    if (h.has(VoicePacketFlag::Directed)) {
        // A directed datagram too short to hold the target token gets no recipients.
        if (len < VOICE_DIRECTED_MIN) return;
        SessionToken target;
        // len was checked above to cover the token at VOICE_TARGET_OFFSET.
        std::memcpy(target.bytes.data(), data + VOICE_TARGET_OFFSET, SessionToken::SIZE);
        ReaderLock guard(mutex_);
        auto it = participants_.find(target);
        // Never across router channels: a directed datagram stays in its call or channel.
        if (it != participants_.end() && it->second.endpoint_known && it->second.channel_id == h.channel_id)
            out.to.push_back(it->second.endpoint);
        return;
    }
    out.counted = true;
    out.skipped = forward_packet(len, h.token, h.channel_id, h.flags, out.to);
}

// Runs the same admit-then-plan sequence as run, but hands the result back instead of sending and
// bumps no counters other than rejections. out is cleared first, so a failed admit leaves no stale
// recipients.
bool VoiceRouter::decide(const uint8_t* data, size_t len, const sockaddr_in& from, Relay& out) {
    out.to.clear();
    out.skipped = 0;
    out.counted = false;
    VoicePacketHeader h;
    if (!admit(data, len, from, h)) return false;
    plan(data, len, h, out);
    return true;
}

// Also zeroing rejected_ reopens reject logging for the new period.
void VoiceRouter::reset_stats() {
    recv_.store(0, std::memory_order_relaxed);
    fwd_.store(0, std::memory_order_relaxed);
    rejected_.store(0, std::memory_order_relaxed);
    skip_no_ep_.store(0, std::memory_order_relaxed);
    stats_start_ = std::chrono::steady_clock::now();
}

// Counts and lists are printed under one shared lock so they agree with each other; the reset
// after the lock makes each printed line cover one period.
void VoiceRouter::print_stats() {
    {
        ReaderLock guard(mutex_);
        size_t endpoints = 0;
        // A participant has a known endpoint only after at least one of its datagrams has been
        // admitted.
        for (const auto& [token, p] : participants_) endpoints += p.endpoint_known ? 1 : 0;
        const Stats s = stats();
        std::printf("[Voice] Router: recv=%u fwd=%u rejected=%u skip_no_ep=%u participants=%zu endpoints=%zu\n",
                    s.recv, s.fwd, s.rejected, s.skip_no_ep, participants_.size(), endpoints);
        for (const auto& [token, p] : participants_) {
            if (p.endpoint_known)
                std::printf("[Voice]   user=%u ch=%u ep=%s:%u (known=yes)\n", p.user_id, p.channel_id,
                            ipv4_to_string(p.endpoint.sin_addr.s_addr).c_str(),
                            static_cast<unsigned>(ntohs(p.endpoint.sin_port)));
            else
                std::printf("[Voice]   user=%u ch=%u ep=?:0 (known=no)\n", p.user_id, p.channel_id);
        }
        for (const auto& [channel_id, tokens] : channel_participants_)
            std::printf("[Voice]   channel %u: %zu participants\n", channel_id, tokens.size());
    }
    reset_stats();
}

// The relay loop. Each pass checks both stop flags, receives one datagram, admits it, counts it,
// prints statistics when the period is over, plans the recipients and sends the same bytes to
// each. fwd_ adds the sends that send_to_each reports, and skip_no_ep_ adds the recipients not yet
// heard from.
void VoiceRouter::run(std::atomic<bool>& server_running) {
    std::printf("[Voice] Voice router loop started on UDP\n");
    reset_stats();
    uint8_t buffer[VOICE_DATAGRAM_MAX];
    Relay relay;
    VoicePacketHeader header;
    for (;;) {
        if (!server_running || !running_) {
            std::printf("[Voice] Voice router stopped\n");
            return;
        }
        if (!socket_.is_open()) {
            // Voice port not bound: nothing will arrive, so do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_MS));
            continue;
        }
        // Receive first and wait only when nothing is queued: under load a
        // pass costs no poll, and an idle pass still ends within WAIT_MS.
        sockaddr_in from{};
        const int n = socket_.recv_from(buffer, sizeof buffer, from);
        if (n < 0) {
            // On EMSGSIZE the loop retries at once; any other error waits up to WAIT_MS for the
            // socket to become readable.
            if (errno != EMSGSIZE) socket_.wait_readable(WAIT_MS);
            continue;
        }
        // Rejected datagrams go into rejected_ only, never into recv_.
        if (!admit(buffer, static_cast<size_t>(n), from, header)) continue;
        bump(recv_);
        if (std::chrono::steady_clock::now() - stats_start_ >= STATS_PERIOD) print_stats();
        plan(buffer, static_cast<size_t>(n), header, relay);
        const size_t sent =
            relay.to.empty() ? 0 : socket_.send_to_each(buffer, static_cast<size_t>(n), relay.to.data(), relay.to.size());
        if (relay.counted) bump(fwd_, static_cast<uint32_t>(sent));
        if (relay.skipped != 0) bump(skip_no_ep_, relay.skipped);
    }
}

}  // namespace orvane::server
