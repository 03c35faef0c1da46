/*
 * Sends DmCallState records for a direct call to every participant of its conversation, and tears
 * calls down. The state is serialized twice from one record: once with the real voice tokens for
 * the users who joined, then with those tokens zeroed for everyone else. end_dm_call reads the
 * call while it removes the members and announces the end, and it erases the call from the
 * registry only after that.
 */
#include "server/voice/dm_calls.h"

#include "common/protocol/dm_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/dm_relay.h"
#include "server/voice/voice_router.h"
#include "server/voice/voice_teardown.h"

namespace orvane::server::voice {

void broadcast_dm_call_state(OrvaneServer& server, uint32_t call_id) {
    const DmCall* found = server.dm_calls.find(call_id);
    if (found == nullptr) return;
    const DmCall& call = *found;
    // One joined user (such as the initiator alone) gives 1, ringing; two or more give 2, active.
    DmCallState state{call_id, call.conversation_id, static_cast<uint8_t>(call.joined.size() < 2 ? 1 : 2), {}, {}};
    for (const auto& [user_id, token] : call.joined) {
        state.joined_user_ids.push_back(user_id);
        state.voice_tokens.push_back(token);
    }
    const BinaryWriter joined = payload_of(state);
    // Zeroed only after the joined payload is written, so that payload keeps the real tokens.
    for (SessionToken& token : state.voice_tokens) token = SessionToken{};
    const BinaryWriter others = payload_of(state);
    for (uint32_t participant : server.dm_relay->get_participants(call.conversation_id))
        server.send_to_user(participant, MessageType::DmCallState,
                            call.joined.contains(participant) ? joined : others);
}

void send_dm_call_ended(OrvaneServer& server, uint32_t call_id, uint64_t conversation_id, uint32_t skip_user) {
    const BinaryWriter w = payload_of(DmCallState{call_id, conversation_id, 0, {}, {}});
    for (uint32_t participant : server.dm_relay->get_participants(conversation_id))
        if (participant != skip_user) server.send_to_user(participant, MessageType::DmCallState, w);
}

void end_dm_call(OrvaneServer& server, uint32_t call_id) {
    const DmCall* call = server.dm_calls.find(call_id);
    if (call == nullptr) return;
    for (const auto& [user_id, token] : call->joined) server.voice->remove_participant(token);
    // A skip_user of 0 sends the ended state to every participant.
    send_dm_call_ended(server, call_id, call->conversation_id, 0);
    // Erased only after the last use of `call`, which points into the registry entry removed here.
    server.dm_calls.erase(call_id);
    stop_idle_relay(server);
}

}  // namespace orvane::server::voice
