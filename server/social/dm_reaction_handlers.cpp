// Direct-message reactions and read receipts. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/dm_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_dm_read_receipt(ClientSession&, BinaryReader& reader) { decode_and_drop<DmReadReceipt>(reader); }
void OrvaneServer::handle_dm_reaction_add(ClientSession&, BinaryReader& reader) { decode_and_drop<DmReactionAdd>(reader); }
void OrvaneServer::handle_dm_reaction_remove(ClientSession&, BinaryReader& reader) { decode_and_drop<DmReactionRemove>(reader); }

}  // namespace orvane::server
