// Rendezvous mailbox frames. Until the handler is built, it decodes its request and
// drops it without an answer.
#include "common/protocol/p2p_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_rendezvous_frame(ClientSession&, BinaryReader& reader) { decode_and_drop<RendezvousFrame>(reader); }

}  // namespace orvane::server
