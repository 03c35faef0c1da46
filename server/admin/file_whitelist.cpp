// The file whitelist as members see it.
#include "common/protocol/moderation_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/media_store.h"

namespace orvane::server {

void OrvaneServer::handle_file_whitelist_get(ClientSession& session) {
    const MediaStore::Whitelist list = media->whitelist();
    FileWhitelistGetResponse reply;
    reply.mode = static_cast<uint8_t>(list.mode);
    reply.extensions = list.extensions;
    reply.max_file_size_mb = list.max_file_size_mb;
    reply.max_avatar_size_kb = config.max_avatar_size_kb;
    server::reply(*this, session, MessageType::FileWhitelistGetResponse, reply);
}

}  // namespace orvane::server
