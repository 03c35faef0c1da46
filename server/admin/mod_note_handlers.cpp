// Moderator notes: list, add and delete. Until they are built, each decodes its request
// and drops it without an answer.
#include "common/protocol/member_admin_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_mod_notes_request(ClientSession&, BinaryReader& reader) { decode_and_drop<ModNotesRequest>(reader); }
void OrvaneServer::handle_mod_note_add(ClientSession&, BinaryReader& reader) { decode_and_drop<ModNoteAdd>(reader); }
void OrvaneServer::handle_mod_note_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<ModNoteDelete>(reader); }

}  // namespace orvane::server
