// Peer-to-peer signalling and relay credentials. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/p2p_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_p2p_signal(ClientSession&, BinaryReader& reader) { decode_and_drop<P2pSignal>(reader); }
void OrvaneServer::handle_p2p_turn_request(ClientSession&, BinaryReader& reader) { decode_and_drop<P2pTurnRequest>(reader); }

}  // namespace orvane::server
