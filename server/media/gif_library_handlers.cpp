// The GIF library: search, tag and remove. Until they are built, each decodes its
// request and drops it without an answer.
#include "common/protocol/gif_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_gif_library_search(ClientSession&, BinaryReader& reader) { decode_and_drop<GifLibrarySearchRequest>(reader); }
void OrvaneServer::handle_gif_library_tag(ClientSession&, BinaryReader& reader) { decode_and_drop<GifLibraryTagRequest>(reader); }
void OrvaneServer::handle_gif_library_remove(ClientSession&, BinaryReader& reader) { decode_and_drop<GifLibraryRemoveRequest>(reader); }

}  // namespace orvane::server
