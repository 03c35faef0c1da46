// The soundboard: upload, list, play, delete and update. Until they are built, each
// decodes its request and drops it without an answer.
#include "common/protocol/soundboard_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_soundboard_upload(ClientSession&, BinaryReader& reader) { decode_and_drop<SoundboardUpload>(reader); }
void OrvaneServer::handle_soundboard_list(ClientSession&) {}
void OrvaneServer::handle_soundboard_play(ClientSession&, BinaryReader& reader) { decode_and_drop<SoundboardPlay>(reader); }
void OrvaneServer::handle_soundboard_delete(ClientSession&, BinaryReader& reader) { decode_and_drop<SoundboardDelete>(reader); }
void OrvaneServer::handle_soundboard_update(ClientSession&, BinaryReader& reader) { decode_and_drop<SoundboardUpdate>(reader); }

}  // namespace orvane::server
