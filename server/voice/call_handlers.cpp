// Direct calls: start, accept, decline and end. None of the routes carries a
// mask: a participant of the conversation may call, an invitee may answer.
// Refusals other than the notices below are silent.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "common/crypto/random.h"
#include "common/protocol/dm_records.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/integrations/push_provider.h"
#include "server/net/client_session.h"
#include "server/social/dm_relay.h"
#include "server/voice/dm_calls.h"
#include "server/voice/voice_place.h"
#include "server/voice/voice_router.h"
#include "server/voice/voice_teardown.h"

namespace orvane::server {
namespace {

// A fresh call token in the router, pinned to the session's address.
SessionToken join_router(OrvaneServer& server, const ClientSession& session, uint32_t call_id) {
    // Every join draws a new token. The router is started only when it is not already running, and
    // it is passed the server's running flag.
    const SessionToken token = crypto::generate_session_token();
    if (!server.voice->is_running()) server.voice->start(server.running);
    // The call id is tagged with DM_CALL_CHANNEL_FLAG before it becomes the router's channel key.
    // The token is recorded together with the session's address.
    server.voice->add_participant(token, session.user_id, call_id | voice::DM_CALL_CHANNEL_FLAG, session.ip_u32());
    return token;
}

// The notification title is the caller's name, and its channel_id carries the conversation id. The
// data map holds both ids as decimal strings.
PushNotification call_push(uint32_t invitee, const std::string& caller, uint64_t conversation_id, uint32_t call_id) {
    PushNotification n;
    n.user_id = invitee;
    n.title = caller;
    n.body = "Incoming call";
    n.category = "call";
    n.channel_id = conversation_id;
    n.data = {{"conversation_id", std::to_string(conversation_id)}, {"call_id", std::to_string(call_id)}};
    return n;
}

}  // namespace

void OrvaneServer::handle_dm_call_start(ClientSession& session, BinaryReader& reader) {
    DmCallStart request;
    if (!deserialize(reader, request)) return;
    const uint64_t conversation_id = request.conversation_id;
    // Someone who is not a participant is refused silently, with no notice.
    if (!dm_relay->is_participant(conversation_id, session.user_id)) return;
    if (!session.voice_token.is_zero()) {
        std::printf("[Server] User %s tried to start DM call while in channel voice\n", session.username.c_str());
        return notice(*this, session, "Leave the voice channel before you start a call.");
    }
    // Every start rings the whole conversation and pushes to its offline
    // members: it shares the bucket of voice invitations.
    if (!rate_limiter->allow(Rate::VoiceInvite, std::to_string(session.user_id)))
        return notice(*this, session, "You are starting calls too fast. Please wait.");

    // The rate check comes first, so refused attempts, including one refused here, still spend
    // from the invitation bucket.
    if (dm_calls.in_call(conversation_id)) {
        std::printf("[Server] DM call already active for conversation %" PRIu64 "\n", conversation_id);
        return notice(*this, session, "A call is already going on in this conversation.");
    }
    const uint32_t call_id = dm_calls.take_id();
    voice::DmCall call{call_id, conversation_id, session.user_id, {}, {}, std::chrono::steady_clock::now()};
    const SessionToken token = join_router(*this, session, call_id);
    // The caller joins at once with its token. Every other participant goes into invited.
    call.joined.emplace(session.user_id, token);
    const std::vector<uint32_t> participants = dm_relay->get_participants(conversation_id);
    for (uint32_t p : participants)
        if (p != session.user_id) call.invited.insert(p);
    // The call is registered before any offers or state go out, because broadcast_dm_call_state
    // finds it by call_id.
    dm_calls.add(std::move(call));

    const uint16_t port = voice::voice_port(*this);
    const BinaryWriter invitation =
        payload_of(DmCallOffer{conversation_id, session.user_id, session.username, SessionToken{}, port, call_id});
    for (uint32_t p : participants) {
        if (p == session.user_id) continue;
        send_to_user(p, MessageType::DmCallOffer, invitation);
        // Offline invitees still receive the offer through send_to_user and also get a push.
        if (is_user_offline(p)) push_after_commit(*db, *push, call_push(p, session.username, conversation_id, call_id));
    }
    // The caller's own offer tells it its token and the port.
    reply(*this, session, MessageType::DmCallOffer,
          DmCallOffer{conversation_id, session.user_id, session.username, token, port, call_id});
    voice::broadcast_dm_call_state(*this, call_id);
    std::printf("[Server] DM call %u started by %s in conversation %" PRIu64 "\n", call_id, session.username.c_str(),
                conversation_id);
}

void OrvaneServer::handle_dm_call_accept(ClientSession& session, BinaryReader& reader) {
    DmCallAccept request;
    if (!deserialize(reader, request)) return;
    if (!session.voice_token.is_zero())
        return notice(*this, session, "Leave the voice channel before you answer a call.");
    voice::DmCall* found = dm_calls.find(request.dm_call_id);
    if (found == nullptr) return notice(*this, session, "That call has ended.");
    voice::DmCall& call = *found;
    // Only a ringing member can accept. A second accept, or one after declining, finds nothing to
    // erase and is dropped silently.
    if (call.invited.erase(session.user_id) == 0) return;
    const SessionToken token = join_router(*this, session, call.call_id);
    call.joined[session.user_id] = token;
    // This reply repeats the offer with an empty caller name and carries the accepter's own token.
    reply(*this, session, MessageType::DmCallOffer,
          DmCallOffer{call.conversation_id, call.initiator, "", token, voice::voice_port(*this), call.call_id});
    voice::broadcast_dm_call_state(*this, call.call_id);
    std::printf("[Server] User %s accepted DM call %u\n", session.username.c_str(), call.call_id);
}

void OrvaneServer::handle_dm_call_decline(ClientSession& session, BinaryReader& reader) {
    DmCallDecline request;
    if (!deserialize(reader, request)) return;
    voice::DmCall* found = dm_calls.find(request.dm_call_id);
    if (found == nullptr) return;
    voice::DmCall& call = *found;
    // Only a ringing member declines: anyone else would only make the
    // conversation hear the same state again.
    if (call.invited.erase(session.user_id) == 0) return;
    // The call continues while anyone is still ringing or at least two have joined. Example: the
    // caller alone has joined and the only invitee declines, so invited is empty, joined holds
    // one, and the call ends.
    if (!call.invited.empty() || call.joined.size() > 1)
        voice::broadcast_dm_call_state(*this, call.call_id);
    else
        voice::end_dm_call(*this, call.call_id);
    std::printf("[Server] User %s declined DM call %u\n", session.username.c_str(), request.dm_call_id);
}

void OrvaneServer::handle_dm_call_end(ClientSession& session, BinaryReader& reader) {
    DmCallEnd request;
    if (!deserialize(reader, request)) return;
    voice::DmCall* found = dm_calls.find(request.dm_call_id);
    if (found == nullptr) return;
    voice::DmCall& call = *found;
    auto joined = call.joined.find(session.user_id);
    // A ringing member who sends End is handled like one who declines, but the call then follows
    // the joined-count rule below.
    const bool was_invited = call.invited.erase(session.user_id) != 0;
    // A session that has neither joined nor been invited is ignored.
    if (joined == call.joined.end() && !was_invited) return;
    if (joined != call.joined.end()) {
        voice->remove_participant(joined->second);
        call.joined.erase(joined);
    }
    // Fewer than two joined ends the call even while others are still ringing. Example: the caller
    // ends before anyone accepts, joined drops to 0, and the call ends; with three joined, one
    // leaving keeps the call going.
    if (call.joined.size() < 2)
        voice::end_dm_call(*this, call.call_id);
    else
        voice::broadcast_dm_call_state(*this, call.call_id);
    std::printf("[Server] User %s left DM call %u\n", session.username.c_str(), request.dm_call_id);
    // This runs after every accepted End, including ones where the call goes on.
    voice::stop_idle_relay(*this);
}

}  // namespace orvane::server
