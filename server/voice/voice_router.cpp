/*
 * Keeps the relay's tables and thread. start and stop control the relay thread, and table changes
 * take the exclusive lock while lookups take the shared one. participants_ and
 * channel_participants_ stay in step because every removal goes through leave_channel, which also
 * drops a channel's set once it empties. replay_stream maps a header to one of the four replay
 * windows, and stats reads the counters without the lock.
 */
#include "server/voice/voice_router.h"

#include <algorithm>
#include <cstdio>

#include "common/crypto/kdf.h"

namespace orvane::server {

VoiceRouter::VoiceRouter() = default;

// Joining here keeps the relay thread, which captures `this`, from outliving the router.
VoiceRouter::~VoiceRouter() { stop(); }

bool VoiceRouter::init(uint16_t port) {
    if (!socket_.bind(port)) return false;
    socket_.set_recv_buffer(RECV_BUFFER_BYTES);
    socket_.set_send_buffer(SEND_BUFFER_BYTES);
    // Linux caps the sizes at rmem_max / wmem_max without an error: say what we got.
    std::printf("[UDP] Socket buffers: receive %d bytes, send %d bytes (asked %d and %d)\n", socket_.recv_buffer(),
                socket_.send_buffer(), RECV_BUFFER_BYTES, SEND_BUFFER_BYTES);
    return true;
}

void VoiceRouter::start(std::atomic<bool>& server_running) {
    if (running_) return;
    // Assigning to a std::thread that is still joinable calls std::terminate, so a loop that
    // already ended is joined first.
    if (thread_.joinable()) thread_.join();  // a loop that ended on its own
    running_ = true;
    // server_running is captured by reference and must outlive the thread.
    thread_ = std::thread([this, &server_running] { run(server_running); });
    std::printf("[Voice] Voice router thread started\n");
}

void VoiceRouter::stop() {
    // The flag clears first so the loop exits within about one WAIT_MS pass before the join; a
    // second call, as from the destructor, only clears the flag.
    running_ = false;
    if (thread_.joinable()) {
        thread_.join();
        std::printf("[Voice] Voice router thread stopped\n");
    }
}

size_t VoiceRouter::participant_count() {
    ReaderLock guard(mutex_);
    return participants_.size();
}

void VoiceRouter::add_participant(const SessionToken& token, uint32_t user_id, uint32_t channel_id,
                                  uint32_t expected_address) {
    Participant p;
    p.user_id = user_id;
    p.channel_id = channel_id;
    p.expected_address = expected_address;
    // Derived outside the lock: HKDF is slow next to a table change.
    const std::vector<uint8_t> key = crypto::derive_voice_key(token);
    // A shorter derived key leaves the rest of voice_key zero; a longer one is cut to 32 bytes.
    std::copy_n(key.begin(), std::min(key.size(), p.voice_key.size()), p.voice_key.begin());

    WriterLock guard(mutex_);
    auto old = participants_.find(token);
    // Re-registering a token under another channel first takes it out of the old channel's set;
    // the entry is then replaced whole, so endpoint, replay windows and whisper targets start
    // over.
    if (old != participants_.end() && old->second.channel_id != channel_id) leave_channel(token, old->second.channel_id);
    participants_[token] = std::move(p);
    auto& members = channel_participants_[channel_id];
    members.insert(token);
    std::printf("[Voice] User %u joined voice channel %u (total in channel: %zu)\n", user_id, channel_id,
                members.size());
}

void VoiceRouter::remove_participant(const SessionToken& token) {
    WriterLock guard(mutex_);
    auto it = participants_.find(token);
    // An unknown token is a no-op.
    if (it == participants_.end()) return;
    // Copied before erase because the log line afterwards needs it.
    const uint32_t user_id = it->second.user_id;
    leave_channel(token, it->second.channel_id);
    participants_.erase(it);
    std::printf("[Voice] User %u left voice\n", user_id);
}

void VoiceRouter::leave_channel(const SessionToken& token, uint32_t channel_id) {
    auto ch = channel_participants_.find(channel_id);
    if (ch == channel_participants_.end()) return;
    ch->second.erase(token);
    if (ch->second.empty()) channel_participants_.erase(ch);
}

void VoiceRouter::set_whisper_targets(const SessionToken& token, const std::vector<uint32_t>& user_ids) {
    WriterLock guard(mutex_);
    auto it = participants_.find(token);
    if (it == participants_.end()) return;
    // Duplicates collapse: {4, 4, 9} gives two targets.
    it->second.whisper_targets = std::unordered_set<uint32_t>(user_ids.begin(), user_ids.end());
    std::printf("[Voice] User %u whisper targets: %zu users\n", it->second.user_id,
                it->second.whisper_targets.size());
}

std::vector<uint32_t> VoiceRouter::get_whisper_targets(const SessionToken& token) {
    ReaderLock guard(mutex_);
    auto it = participants_.find(token);
    // An unknown token yields an empty list, the same answer as a participant without targets.
    if (it == participants_.end()) return {};
    return {it->second.whisper_targets.begin(), it->second.whisper_targets.end()};
}

void VoiceRouter::add_video_subscriber(const SessionToken& video_token, const SessionToken& watcher_voice_token) {
    WriterLock guard(mutex_);
    auto& watchers = video_subscribers_[video_token];
    watchers.insert(watcher_voice_token);
    std::printf("[Voice] Video subscriber added for streamer (total: %zu)\n", watchers.size());
}

void VoiceRouter::remove_video_subscriber(const SessionToken& video_token, const SessionToken& watcher_voice_token) {
    WriterLock guard(mutex_);
    auto it = video_subscribers_.find(video_token);
    if (it == video_subscribers_.end()) return;
    it->second.erase(watcher_voice_token);
    if (it->second.empty()) video_subscribers_.erase(it);
}

void VoiceRouter::remove_all_video_subscribers(const SessionToken& video_token) {
    WriterLock guard(mutex_);
    video_subscribers_.erase(video_token);
    std::printf("[Voice] All video subscribers removed for streamer\n");
}

int VoiceRouter::replay_stream(const VoicePacketHeader& header) {
    // Checked in order, so Directed wins over both video flags and Video over VideoAlt: a header
    // with Directed and Video maps to 3; a flagless header with an empty payload is a keep-alive.
    if (header.has(VoicePacketFlag::Directed)) return 3;
    if (header.has(VoicePacketFlag::Video)) return 1;
    if (header.has(VoicePacketFlag::VideoAlt)) return 2;
    if (header.payload_length != 0) return 0;
    return -1;
}

VoiceRouter::Stats VoiceRouter::stats() const {
    // Four separate relaxed loads: the fields may come from slightly different moments rather than
    // one snapshot.
    return {recv_.load(std::memory_order_relaxed), fwd_.load(std::memory_order_relaxed),
            rejected_.load(std::memory_order_relaxed), skip_no_ep_.load(std::memory_order_relaxed)};
}

}  // namespace orvane::server
