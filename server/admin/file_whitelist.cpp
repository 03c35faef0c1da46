// The file whitelist as members see it, and its stored rows.
#include "server/admin/file_whitelist.h"

#include <algorithm>

#include "common/protocol/moderation_records.h"
#include "server/admin/settings_store.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/media_store.h"

namespace orvane::server {

// The mode goes out as its integer value. The avatar limit comes from the configuration, not from
// the media store.
void OrvaneServer::handle_file_whitelist_get(ClientSession& session) {
    const MediaStore::Whitelist list = media->whitelist();
    FileWhitelistGetResponse reply;
    reply.mode = static_cast<uint8_t>(list.mode);
    reply.extensions = list.extensions;
    reply.max_file_size_mb = list.max_file_size_mb;
    reply.max_avatar_size_kb = config.max_avatar_size_kb;
    server::reply(*this, session, MessageType::FileWhitelistGetResponse, reply);
}

namespace admin {

void save_whitelist(OrvaneServer& server) {
    const MediaStore::Whitelist& list = server.media->whitelist();
    // Commas go between extensions with none at the end, the form split_stored_extensions reads
    // back: {"png","jpg"} gives "png,jpg".
    std::string joined;
    for (size_t i = 0; i < list.extensions.size(); ++i) {
        if (i > 0) joined += ',';
        joined += list.extensions[i];
    }
    Database& db = *server.db;
    if (!store_setting(db, "file_whitelist_mode", std::to_string(static_cast<unsigned>(list.mode)))) return;
    if (!store_setting(db, "file_whitelist_extensions", joined)) return;
    if (!store_setting(db, "file_max_size_mb", std::to_string(list.max_file_size_mb))) return;
    (void)store_setting(db, "avatar_max_size_kb", std::to_string(server.config.max_avatar_size_kb));
}

std::vector<std::string> split_stored_extensions(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    // Tracing "a,,b" (size 4): start 0 finds comma 1 and adds "a"; start 2 finds comma 2 and adds
    // nothing; start 3 gets npos, clamped to 4, and adds "b"; start 5 ends the loop. Empty text
    // adds nothing.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) out.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

}  // namespace admin

}  // namespace orvane::server
