#include "server/voice/voice_router.h"

#include <cstdio>
#include <mutex>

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

}  // namespace orvane::server
