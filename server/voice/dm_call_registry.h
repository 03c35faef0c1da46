// The direct calls in progress and the next call id: the one owner of that
// table. The call handlers, the ring time-out and the voice teardown read and
// change it through these calls. Main thread only; checked in checking builds.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/owner_thread.h"
#include "common/session_token.h"

namespace orvane::server::voice {

struct DmCall {
    uint32_t call_id = 0;
    uint64_t conversation_id = 0;
    uint32_t initiator = 0;
    std::unordered_map<uint32_t, SessionToken> joined;  // user id -> call voice token
    std::unordered_set<uint32_t> invited;               // still ringing
    std::chrono::steady_clock::time_point started{};
};

class DmCallRegistry {
public:
    using Calls = std::unordered_map<uint32_t, DmCall>;  // by call id

    // A new call's id: never one handed out before in this run.
    uint32_t take_id();
    // Keeps the call under its id, replacing any call with that id.
    DmCall& add(DmCall call);
    // Null when the call has ended (or never was).
    DmCall* find(uint32_t call_id);
    // Whether the conversation has a call going on.
    bool in_call(uint64_t conversation_id) const;
    void erase(uint32_t call_id);
    bool empty() const;
    // The calls still ringing with at most one member in them since before
    // `now - timeout`, in table order.
    std::vector<uint32_t> unanswered(std::chrono::steady_clock::time_point now,
                                     std::chrono::nanoseconds timeout) const;

    // Every call in table order, for the steps that walk them all; ids stay
    // valid while no call is added or erased.
    Calls::iterator begin();
    Calls::iterator end() { return calls_.end(); }

private:
    OwnerThread owner_{"direct calls"};
    Calls calls_;
    uint32_t next_id_ = 1;
};

}  // namespace orvane::server::voice
