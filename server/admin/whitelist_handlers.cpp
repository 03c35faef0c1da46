// Setting the file whitelist: holders of MANAGE_SERVER change the upload
// whitelist, the upload limit and the avatar limit; everyone else online is
// sent the new whitelist.
#include <cstdio>
#include <string>

#include "common/protocol/moderation_records.h"
#include "server/admin/file_whitelist.h"
#include "server/auth/rights.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/media/media_store.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server {

namespace {

constexpr uint32_t DEFAULT_FILE_MB = 100;
constexpr uint32_t DEFAULT_AVATAR_KB = 256;
constexpr uint32_t MAX_AVATAR_KB = 2048;

}  // namespace

void OrvaneServer::handle_file_whitelist_set(ClientSession& session, BinaryReader& reader) {
    FileWhitelistSetRequest request;
    if (!deserialize(reader, request)) return;
    const auto answer = [&](bool ok, const char* message) {
        reply(*this, session, MessageType::FileWhitelistSetResponse, FileWhitelistSetResponse{ok, message});
    };
    if (!auth::has_server_right(*this, session.user_id, MANAGE_SERVER))
        return answer(false, "Manage Server permission required");
    // Each set writes four rows and reaches every session online.
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(session.user_id)))
        return answer(false, "Too many changes. Please wait.");

    const uint32_t max_mb = request.max_file_size_mb == 0 ? DEFAULT_FILE_MB : request.max_file_size_mb;
    uint32_t avatar_kb = request.max_avatar_size_kb == 0 ? DEFAULT_AVATAR_KB : request.max_avatar_size_kb;
    if (avatar_kb > MAX_AVATAR_KB) avatar_kb = MAX_AVATAR_KB;

    // Mode and list as sent: the media store decides what an unknown mode allows.
    media->set_whitelist(static_cast<ServerConfig::FileWhitelistMode>(request.mode), request.extensions, max_mb);
    config.max_avatar_size_kb = avatar_kb;
    admin::save_whitelist(*this);
    log_audit(session.user_id, session.username, "whitelist_update", "server", 0, "", "");
    answer(true, "");
    std::printf("[Server] File whitelist updated by user %u: mode=%u, max_size=%uMB, avatar_max=%uKB\n",
                session.user_id, static_cast<unsigned>(request.mode), max_mb, avatar_kb);

    const ClientSession* requester = &session;
    connections->for_each_session([&](ClientSession& s) {
        if (s.authenticated && &s != requester) handle_file_whitelist_get(s);
    });
}

}  // namespace orvane::server
