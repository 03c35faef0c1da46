// Records for everyone in a direct conversation: serialized once, then sent
// to every session of every participant.
#pragma once

#include <cstdint>

#include "common/protocol/message_type.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/dm_relay.h"

namespace orvane::server::social {

// Every session of every participant but `excluded_user` (0: nobody left out).
template <class R>
void to_participants(OrvaneServer& server, uint64_t conversation_id, MessageType type, const R& record,
                     uint32_t excluded_user = 0) {
    const BinaryWriter payload = payload_of(record);
    for (uint32_t user : server.dm_relay->get_participants(conversation_id)) {
        if (user != excluded_user) server.send_to_user(user, type, payload);
    }
}

}  // namespace orvane::server::social
