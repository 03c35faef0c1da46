// The one delivery path of thread traffic: a thread's unmuted subscribers who
// can still see its channel, on every logged-in session they hold, whatever
// channels those sessions joined. Main thread only.
#pragma once

#include <cstdint>

#include "common/binary_writer.h"
#include "common/protocol/message_type.h"
#include "server/core/record_senders.h"

namespace orvane::server::channels {

// Frames `payload` once and queues it on each receiving session, leaving out
// every session of `excluded_user` (0 = none). Frames nothing when no
// subscriber is left to receive it.
void broadcast_to_thread_subscribers(OrvaneServer& server, uint64_t thread_id, MessageType type,
                                     const BinaryWriter& payload, uint32_t excluded_user = 0);

template <class R>
void to_thread(OrvaneServer& server, uint64_t thread_id, MessageType type, const R& record,
               uint32_t excluded_user = 0) {
    broadcast_to_thread_subscribers(server, thread_id, type, payload_of(record), excluded_user);
}

}  // namespace orvane::server::channels
