// Flairs: setting one and asking for one. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/p2p_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_flair_set(ClientSession&, BinaryReader& reader) { decode_and_drop<UserFlair>(reader); }
void OrvaneServer::handle_flair_request(ClientSession&, BinaryReader& reader) { decode_and_drop<UserFlairRequest>(reader); }

}  // namespace orvane::server
