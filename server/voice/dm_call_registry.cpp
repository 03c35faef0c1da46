/*
 * Keeps the direct calls in a map keyed by call id and hands out ids from a counter that starts at
 * 1. Every method first checks that it runs on the owning thread. A caller takes an id, builds the
 * call with it and adds it; the reference from add and the pointer from find point into the map
 * and stay usable until that entry is erased.
 */
#include "server/voice/dm_call_registry.h"

namespace orvane::server::voice {

uint32_t DmCallRegistry::take_id() {
    owner_.check();
    // Post-increment: returns the current value, then moves the counter on.
    return next_id_++;
}

DmCall& DmCallRegistry::add(DmCall call) {
    owner_.check();
    const uint32_t id = call.call_id;
    // The returned reference is to the stored call, whether it was newly inserted or replaced an
    // old one.
    return calls_.insert_or_assign(id, std::move(call)).first->second;
}

DmCall* DmCallRegistry::find(uint32_t call_id) {
    owner_.check();
    auto it = calls_.find(call_id);
    return it == calls_.end() ? nullptr : &it->second;
}

bool DmCallRegistry::in_call(uint64_t conversation_id) const {
    owner_.check();
    for (const auto& [id, call] : calls_)
        if (call.conversation_id == conversation_id) return true;
    return false;
}

void DmCallRegistry::erase(uint32_t call_id) {
    owner_.check();
    calls_.erase(call_id);
}

bool DmCallRegistry::empty() const {
    owner_.check();
    return calls_.empty();
}

std::vector<uint32_t> DmCallRegistry::unanswered(std::chrono::steady_clock::time_point now,
                                                 std::chrono::nanoseconds timeout) const {
    owner_.check();
    std::vector<uint32_t> ids;
    for (const auto& [id, call] : calls_)
        if (call.joined.size() <= 1 && !call.invited.empty() && now - call.started > timeout) ids.push_back(id);
    return ids;
}

DmCallRegistry::Calls::iterator DmCallRegistry::begin() {
    owner_.check();
    return calls_.begin();
}

}  // namespace orvane::server::voice
