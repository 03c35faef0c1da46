// Avatars, banners and bios. Any member may fetch any member's images; setting
// an avatar needs no permission, a banner or a bio needs CHANGE_NICKNAME.
// Received images lose their JPEG metadata before they are stored.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/image_signature.h"
#include "common/jpeg_exif.h"
#include "common/log_text.h"
#include "common/protocol/profile_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/db/pass_transaction.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/profile_bucket.h"
#include "server/social/profile_store.h"
#include "server/social/user_flairs.h"

namespace orvane::server {
namespace {

using social::ProfileImage;
using social::WriteOutcome;

// Compared with the byte size of the bio: 256 bytes pass, 257 are refused.
constexpr std::size_t kBioMaxBytes = 256;
constexpr const char* kNeedsChangeNickname = "You need the Change Nickname permission";
constexpr const char* kUnsupportedFormat = "Unsupported format (use PNG, JPEG, BMP, or GIF)";
constexpr const char* kTooManyChanges = social::TOO_MANY_PROFILE_CHANGES;

bool profile_bucket_allows(OrvaneServer& server, const ClientSession& session) {
    return social::profile_bucket_allows(server, session.user_id);
}

// Avatars and banners are at least this long, whatever their signature.
constexpr std::size_t kImageMinBytes = 8;

// Limits in KB are u32; in bytes they are computed in 64 bits.
uint64_t avatar_limit_kb(const ServerConfig& config) { return config.max_avatar_size_kb; }
// Example: max_avatar_size_kb 512 gives a banner limit of 1024 KB, checked in store_upload as
// 1048576 bytes.
uint64_t banner_limit_kb(const ServerConfig& config) { return avatar_limit_kb(config) * 2; }

// One value per image type, so store_upload and answer_image_request serve avatars and banners
// alike; only the message types, the refusal text and the limit differ.
struct ImageKind {
    ProfileImage image;
    MessageType upload_response;
    MessageType response;
    const char* limit_text;  // followed by the limit in KB and "KB limit"
    uint64_t (*limit_kb)(const ServerConfig&);
};

constexpr ImageKind kAvatar{ProfileImage::Avatar, MessageType::UserAvatarUploadResponse,
                            MessageType::UserAvatarResponse, "Avatar image exceeds ", avatar_limit_kb};
constexpr ImageKind kBanner{ProfileImage::Banner, MessageType::UserBannerUploadResponse,
                            MessageType::UserBannerResponse, "Banner image exceeds ", banner_limit_kb};

// Both kinds answer with the UserAvatarUploadResponse record; the kind picks the message type it
// is framed under.
void answer_upload(OrvaneServer& server, ClientSession& session, const ImageKind& kind, bool success,
                   std::string message) {
    reply(server, session, kind.upload_response, UserAvatarUploadResponse{success, std::move(message)});
}

// Checks, charges the profile bucket and stores the upload, answering every
// refusal (the bucket's after the upload's own); the stored bytes (empty for
// a removal) when it was stored.
std::optional<std::vector<uint8_t>> store_upload(OrvaneServer& server, ClientSession& session, const ImageKind& kind,
                                                 const std::vector<uint8_t>& image) {
    const uint64_t limit_kb = kind.limit_kb(server.config);
    // The product is 64-bit; with a 512 KB limit, 524288 bytes pass and 524289 are refused.
    if (image.size() > limit_kb * 1024) {
        answer_upload(server, session, kind, false, kind.limit_text + std::to_string(limit_kb) + "KB limit");
        return std::nullopt;
    }
    // An empty upload is a removal and skips the signature check; any other must pass
    // is_supported_image with at least kImageMinBytes bytes.
    if (!image.empty() && !is_supported_image(image, kImageMinBytes)) {
        answer_upload(server, session, kind, false, kUnsupportedFormat);
        return std::nullopt;
    }
    // The bucket is charged only after size and format pass, so a malformed upload spends no
    // token.
    if (!profile_bucket_allows(server, session)) {
        answer_upload(server, session, kind, false, kTooManyChanges);
        return std::nullopt;
    }
    // The stored bytes, not the received ones, are returned and later broadcast, so receivers get
    // the image without its JPEG metadata.
    const std::vector<uint8_t> stored = image.empty() ? std::vector<uint8_t>{} : strip_jpeg_exif_buffer(image);
    // Any outcome but Ran, an unprepared statement included, is answered as a database error.
    if (social::store_profile_image(*server.db, kind.image, session.user_id, stored) != WriteOutcome::Ran) {
        answer_upload(server, session, kind, false, "Database error");
        return std::nullopt;
    }
    answer_upload(server, session, kind, true, "");
    return stored;
}

void answer_image_request(OrvaneServer& server, ClientSession& session, const ImageKind& kind, BinaryReader& reader) {
    UserAvatarRequest request;
    // A frame that does not deserialize gets no answer; an empty read, for a missing user or no
    // image, is answered with found false.
    if (!deserialize(reader, request)) return;
    std::vector<uint8_t> image = social::read_profile_image(*server.db, kind.image, request.user_id);
    const bool found = !image.empty();
    reply(server, session, kind.response, UserAvatarResponse{request.user_id, found, std::move(image)});
}

}  // namespace

void OrvaneServer::handle_avatar_upload(ClientSession& session, BinaryReader& reader) {
    UserAvatarUpload upload;
    if (!deserialize(reader, upload)) return;
    // nullopt means store_upload already answered the refusal, so nothing more is sent.
    const auto stored = store_upload(*this, session, kAvatar, upload.image_data);
    if (!stored) return;
    // Every session gets the stored bytes, empty for a removal, and the list is then marked
    // because its avatar flag may have changed.
    to_sessions(*this, MessageType::UserAvatarBroadcast, UserAvatarBroadcast{session.user_id, *stored});
    broadcast_online_users(nullptr);
    // The logging lambda captures the id, the logged name and the removal flag by value and is
    // handed to after_commit.
    after_commit(*db, [user = session.user_id, name = log_text(session.username), removed = stored->empty()] {
        std::printf("[Server] User %u (%s) %s avatar\n", user, name.c_str(), removed ? "removed" : "uploaded");
    });
}

void OrvaneServer::handle_banner_upload(ClientSession& session, BinaryReader& reader) {
    UserAvatarUpload upload;
    if (!deserialize(reader, upload)) return;
    // The right is checked before store_upload, so a member without it spends no profile token.
    if (!auth::has_server_right(*this, session.user_id, CHANGE_NICKNAME))
        return answer_upload(*this, session, kBanner, false, kNeedsChangeNickname);
    // The banner bytes are not broadcast: its new revision in the flair list
    // tells clients to fetch it.
    if (store_upload(*this, session, kBanner, upload.image_data)) social::broadcast_user_flair(*this, session.user_id);
}

void OrvaneServer::handle_avatar_request(ClientSession& session, BinaryReader& reader) {
    answer_image_request(*this, session, kAvatar, reader);
}

void OrvaneServer::handle_banner_request(ClientSession& session, BinaryReader& reader) {
    answer_image_request(*this, session, kBanner, reader);
}

void OrvaneServer::handle_bio_update(ClientSession& session, BinaryReader& reader) {
    UserBioUpdate update;
    if (!deserialize(reader, update)) return;
    auto answer = [&](bool success, std::string message) {
        reply(*this, session, MessageType::UserBioUpdateResponse, UserBioUpdateResponse{success, std::move(message)});
    };
    // Checks run permission, size, bucket, then the write, so only a bio that passes the first two
    // spends a token.
    if (!auth::has_server_right(*this, session.user_id, CHANGE_NICKNAME)) return answer(false, kNeedsChangeNickname);
    // Bytes, not characters.
    if (update.bio.size() > kBioMaxBytes) return answer(false, "Bio exceeds 256 character limit");
    if (!profile_bucket_allows(*this, session)) return answer(false, kTooManyChanges);
    switch (social::store_bio(*db, session.user_id, update.bio)) {
        // An unprepared statement is refused with an empty message, a failed one with a database
        // error.
        case WriteOutcome::NotPrepared: return answer(false, "");
        case WriteOutcome::Failed: return answer(false, "Database error");
        case WriteOutcome::Ran: break;
    }
    answer(true, "");
    // The bio is part of each list entry, so the list is marked after the store succeeds.
    broadcast_online_users(nullptr);
    after_commit(*db, [user = session.user_id, name = log_text(session.username)] {
        std::printf("[Server] User %u (%s) updated bio\n", user, name.c_str());
    });
}

}  // namespace orvane::server
