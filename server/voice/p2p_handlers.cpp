// Peer-to-peer signalling between the participants of a direct conversation,
// and TURN credentials for the relay. The server never reads a signal's
// payload; every signal refusal is silent.
#include <string>

#include "common/protocol/p2p_records.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/social/dm_relay.h"
#include "server/voice/p2p_relay.h"

namespace orvane::server {

void OrvaneServer::handle_p2p_signal(ClientSession& session, BinaryReader& reader) {
    P2pSignal signal;
    if (!deserialize(reader, signal)) return;
    if (!config.p2p_enabled || signal.payload.empty()) return;
    if (signal.to_user_id == 0 || signal.to_user_id == session.user_id) return;
    if (!rate_limiter->allow(Rate::P2pSignal, std::to_string(session.user_id))) return;
    if (!dm_relay->is_participant(signal.conversation_id, session.user_id) ||
        !dm_relay->is_participant(signal.conversation_id, signal.to_user_id))
        return;
    // Whatever the client claimed, the receiver learns who really sent it.
    signal.from_user_id = session.user_id;
    to_user(*this, signal.to_user_id, MessageType::P2pSignal, signal);
}

// Credentials go out only while the relay answers: a client handed them for
// a silent relay would wait on it for nothing.
void OrvaneServer::handle_p2p_turn_request(ClientSession& session, BinaryReader& reader) {
    P2pTurnRequest request;
    if (!deserialize(reader, request)) return;
    P2pTurnCredentials answer;
    answer.request_id = request.request_id;
    if (!config.p2p_enabled || !p2p_relay || !p2p_relay->relay_answering()) {
        answer.error = "This server does not relay direct links";
    } else if (!rate_limiter->allow(Rate::P2pTurn, std::to_string(session.user_id))) {
        answer.error = "Too many relay requests; wait a moment";
    } else if (std::string user, password; p2p_relay->issue_credentials(session.user_id, user, password)) {
        answer.ok = true;
        answer.username = std::move(user);
        answer.password = std::move(password);
        answer.ttl_sec = P2pRelay::CREDENTIAL_TTL_SEC;
    } else {
        answer.error = "The relay could not take another link";
    }
    reply(*this, session, MessageType::P2pTurnCredentials, answer);
}

}  // namespace orvane::server
