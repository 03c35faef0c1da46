#include "server/voice/voice_router.h"

#include <cstdio>
#include <chrono>
#include <mutex>
#include <thread>

namespace orvane::server {

VoiceRouter::~VoiceRouter() { stop(); }

bool VoiceRouter::init(uint16_t port) { return socket_.bind(port); }

void VoiceRouter::stop() {
    running = false;
    if (relay_thread_.joinable()) {
        relay_thread_.join();
        std::printf("[Voice] Voice router thread stopped\n");
    }
}

uint64_t VoiceRouter::participant_count() {
    std::shared_lock lock(mutex_);
    return participants_.size();
}

void VoiceRouter::remove_participant(const SessionToken& token) {
    std::unique_lock lock(mutex_);
    auto it = participants_.find(token);
    if (it == participants_.end()) return;
    const Participant p = it->second;
    participants_.erase(it);
    auto ch = channels_.find(p.channel_id);
    if (ch != channels_.end()) {
        ch->second.erase(token);
        if (ch->second.empty()) channels_.erase(ch);
    }
    std::printf("[Voice] User %u left voice\n", p.user_id);
}

void VoiceRouter::remove_all_video_subscribers(const SessionToken& video_token) {
    std::unique_lock lock(mutex_);
    video_subscribers_.erase(video_token);
}

void VoiceRouter::remove_video_subscriber(const SessionToken& video_token, const SessionToken& watcher_voice_token) {
    std::unique_lock lock(mutex_);
    auto it = video_subscribers_.find(video_token);
    if (it == video_subscribers_.end()) return;
    it->second.erase(watcher_voice_token);
    if (it->second.empty()) video_subscribers_.erase(it);
}

void VoiceRouter::run(std::atomic<bool>& keep_running) {
    // Forwarding comes with the voice subsystem; until then the loop only
    // waits for the flag to clear.
    while (keep_running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace orvane::server
