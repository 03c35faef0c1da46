// Uploads of the server icon, the server banner and role icons: whole images
// in one request, judged by size and signature alone, stored as blobs and
// pushed to every logged-in member. An empty image removes the picture.
// Icon and banner lose their JPEG metadata; a role icon is kept as sent.
#include <cstdio>
#include <string>
#include <vector>

#include "common/image_signature.h"
#include "common/jpeg_exif.h"
#include "common/log_text.h"
#include "common/protocol/server_settings_records.h"
#include "server/admin/role_list.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/db/pass_transaction.h"
#include "server/media/image_limits.h"
#include "server/media/server_blob_store.h"
#include "server/net/client_session.h"

namespace orvane::server {
namespace {

constexpr std::size_t kImageMinBytes = 4;
constexpr const char* kUnsupportedFormat = "Unsupported format (use PNG, JPEG, BMP, or GIF)";
constexpr const char* kTooFast = "Too many changes. Please wait.";

// The server icon and the server banner differ only in these.
struct ServerImage {
    const char* key;  // in server_blobs
    uint32_t max_bytes;
    const char* too_large;
    const char* store_failed;
    MessageType response;
    MessageType broadcast;
    const char* uploaded_action;
    const char* removed_action;
    const char* log_name;
};

constexpr ServerImage kIcon{"server_icon", media::SERVER_ICON_MAX_BYTES, "Server icon exceeds 512KB limit",
                            "Failed to update server icon", MessageType::ServerIconUploadResponse,
                            MessageType::ServerIconBroadcast, "server_icon_uploaded", "server_icon_removed",
                            "Server icon"};
constexpr ServerImage kBanner{"server_banner", media::SERVER_BANNER_MAX_BYTES, "Server banner exceeds 1MB limit",
                              "Failed to update server banner", MessageType::ServerBannerUploadResponse,
                              MessageType::ServerBannerBroadcast, "server_banner_uploaded", "server_banner_removed",
                              "Server banner"};

// Why the image may not be stored (size first, then signature; an empty
// image is a removal and passes); empty when it may.
std::string image_refusal(const std::vector<uint8_t>& image, uint32_t max_bytes, const char* too_large) {
    if (image.size() > max_bytes) return too_large;
    if (!image.empty() && !is_supported_image(image, kImageMinBytes)) return kUnsupportedFormat;
    return "";
}

bool within_rate(OrvaneServer& server, const ClientSession& session) {
    return server.rate_limiter->allow(Rate::Moderation, std::to_string(session.user_id));
}

// ServerIconUploadResponse and ServerBannerUploadResponse share one layout.
void upload_server_image(OrvaneServer& server, ClientSession& session, const ServerImage& kind,
                         const std::vector<uint8_t>& image) {
    auto answer = [&](const std::string& why) {
        reply(server, session, kind.response, ServerIconUploadResponse{why.empty(), why});
    };
    if (!auth::has_server_right(server, session.user_id, MANAGE_SERVER))
        return answer("Manage Server permission required");
    if (auto why = image_refusal(image, kind.max_bytes, kind.too_large); !why.empty()) return answer(why);
    if (!within_rate(server, session)) return answer(kTooFast);
    const std::vector<uint8_t> stored = image.empty() ? image : strip_jpeg_exif_buffer(image);
    if (!media::set_server_blob(*server.db, kind.key, stored)) return answer(kind.store_failed);
    answer("");
    // Both broadcasts are {bytes image_data}: one frame for everyone.
    to_sessions(server, kind.broadcast, ServerIconBroadcast{stored});
    const bool removed = stored.empty();
    server.log_audit(session.user_id, session.username, removed ? kind.removed_action : kind.uploaded_action, "", 0,
                     "", "");
    after_commit(*server.db, [what = kind.log_name, removed, by = log_text(session.username)] {
        std::printf("[Server] %s %s by %s\n", what, removed ? "removed" : "uploaded", by.c_str());
    });
}

// Whether the role list still fits its bound once role `role_id` carries an
// icon of `icon_bytes` in place of its present one.
bool role_list_has_room(RoleManager& roles, uint32_t role_id, std::size_t icon_bytes) {
    const RoleListResponse list = admin::role_list(roles);
    uint64_t bytes = payload_of(list).size() + icon_bytes;
    for (const RoleDescriptor& r : list.roles)
        if (r.id == role_id) bytes -= r.icon.size();
    return bytes <= admin::ROLE_LIST_MAX_BYTES;
}

}  // namespace

void OrvaneServer::handle_server_icon_upload(ClientSession& session, BinaryReader& reader) {
    ServerIconUpload request;
    if (!deserialize(reader, request)) return;
    upload_server_image(*this, session, kIcon, request.image_data);
}

void OrvaneServer::handle_server_banner_upload(ClientSession& session, BinaryReader& reader) {
    ServerBannerUpload request;
    if (!deserialize(reader, request)) return;
    upload_server_image(*this, session, kBanner, request.image_data);
}

// The role id is not checked against the roles: one that names no role
// changes no row and still succeeds, as the role store's update does.
void OrvaneServer::handle_role_icon_upload(ClientSession& session, BinaryReader& reader) {
    RoleIconUpload request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::RoleIconUploadResponse, RoleIconUploadResponse{why.empty(), why});
    };
    if (!auth::has_server_right(*this, session.user_id, MANAGE_ROLES))
        return answer("Manage Roles permission required");
    if (auto why = image_refusal(request.image_data, media::ROLE_ICON_MAX_BYTES, "Role icon exceeds 128KB limit");
        !why.empty())
        return answer(why);
    if (!request.image_data.empty() && !role_list_has_room(*roles, request.role_id, request.image_data.size()))
        return answer("Role icons would make the role list too large");
    if (!within_rate(*this, session)) return answer(kTooFast);
    if (!roles->update_role_icon(request.role_id, request.image_data)) return answer("Failed to update role icon");
    answer("");
    admin::announce_roles(*this, false);
    const bool removed = request.image_data.empty();
    log_audit(session.user_id, session.username, removed ? "role_icon_removed" : "role_icon_uploaded",
              "role_id=" + std::to_string(request.role_id), 0, "", "");
    after_commit(*db, [removed, role = request.role_id, by = log_text(session.username)] {
        std::printf("[Server] Role icon %s for role %u by %s\n", removed ? "removed" : "uploaded", role, by.c_str());
    });
}

}  // namespace orvane::server
