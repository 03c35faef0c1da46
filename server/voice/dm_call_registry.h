// The direct calls in progress and the next call id: the one owner of that
// table. The call handlers, the ring time-out and the voice teardown read and
// change it under `mutex` (the sessions' send mutexes nest inside it; the
// steps in dm_calls.h run with it held). Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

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
    // A new call's id: never one handed out before in this run.
    uint32_t take_id() { return next_id_++; }

    std::mutex mutex;
    std::unordered_map<uint32_t, DmCall> calls;  // by call id

private:
    uint32_t next_id_ = 1;
};

}  // namespace orvane::server::voice
