// Custom emoji: upload and delete, both for members with MANAGE_EMOJIS. Every
// change re-sends the whole set to every logged-in member. The image's
// format is not examined; a JPEG loses its metadata before it is stored.
#include <cstdio>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/jpeg_exif.h"
#include "common/protocol/profile_records.h"
#include "common/reaction_emojis.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/core/interval_log.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/media/custom_emoji.h"
#include "server/media/custom_emoji_store.h"
#include "server/media/image_limits.h"
#include "server/net/client_session.h"

namespace orvane::server {
namespace {

constexpr std::size_t kNameMinBytes = 2;
static_assert(CUSTOM_EMOJI_NAME_MAX == 32, "reactions and flairs accept the names uploads make");

IntervalLog delete_refused_log;  // main thread only, as the handlers

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Why the name may not be taken, in the order members are told; empty when
// it may.
std::string_view name_refusal(std::string_view name) {
    if (name.size() < kNameMinBytes || name.size() > CUSTOM_EMOJI_NAME_MAX) return "Emoji name must be 2-32 characters";
    for (const char c : name)
        if (!is_name_byte(c)) return "Emoji name must be alphanumeric or underscores only";
    if (is_builtin_emoji_id(name)) return "Name conflicts with a built-in emoji";
    return "";
}

// Whether one more emoji of `image_bytes` keeps the list sendable in one
// frame; false also when the set's size cannot be read.
bool set_has_room(Database& db, std::string_view name, std::size_t image_bytes) {
    const auto size = media::custom_emoji_set_size(db);
    if (!size) return false;
    const uint64_t added = 19 + 2 * name.size() + image_bytes;
    return size->rows < media::CUSTOM_EMOJI_MAX_COUNT && 2 + size->bytes + added <= media::CUSTOM_EMOJI_LIST_MAX_BYTES;
}

bool within_rate(OrvaneServer& server, const ClientSession& session) {
    return server.rate_limiter->allow(Rate::Moderation, std::to_string(session.user_id));
}

}  // namespace

void OrvaneServer::handle_custom_emoji_upload(ClientSession& session, BinaryReader& reader) {
    CustomEmojiUpload request;
    if (!deserialize(reader, request)) return;
    auto refuse = [&](std::string_view why) {
        reply(*this, session, MessageType::CustomEmojiUploadResponse,
              CustomEmojiUploadResponse{0, std::string(why), ""});
    };
    if (!auth::has_server_right(*this, session.user_id, MANAGE_EMOJIS))
        return refuse("You don't have permission to manage emojis");
    if (auto why = name_refusal(request.name); !why.empty()) return refuse(why);
    if (request.image_data.size() > media::CUSTOM_EMOJI_MAX_BYTES) return refuse("Image data exceeds 256KB limit");
    if (!set_has_room(*db, request.name, request.image_data.size())) return refuse("Custom emoji list is full");
    if (!within_rate(*this, session)) return refuse("Too many changes. Please wait.");
    const auto image = strip_jpeg_exif_buffer(request.image_data);
    switch (media::insert_custom_emoji(*db, request.name, image, session.user_id, now_ms())) {
        case media::EmojiInsert::NotPrepared: return refuse("Database error");
        case media::EmojiInsert::Refused: return refuse("Emoji name already exists");
        case media::EmojiInsert::Stored: break;
    }
    log_audit(session.user_id, session.username, "emoji_upload", "emoji", 0, request.name, "");
    const std::string id = std::string(CUSTOM_EMOJI_PREFIX) + request.name;
    reply(*this, session, MessageType::CustomEmojiUploadResponse, CustomEmojiUploadResponse{1, "", id});
    media::broadcast_custom_emoji_list(*this);
}

// No reply of its own: members see the change in the re-sent list. A name
// that matches no emoji still counts as a change.
void OrvaneServer::handle_custom_emoji_delete(ClientSession& session, BinaryReader& reader) {
    CustomEmojiDelete request;
    if (!deserialize(reader, request)) return;
    if (!auth::has_server_right(*this, session.user_id, MANAGE_EMOJIS)) return;
    if (!within_rate(*this, session)) {
        uint64_t unlogged = 0;
        if (delete_refused_log.due(now_ms(), unlogged))
            std::fprintf(stderr, "[Media] Emoji delete by user #%u dropped: too many changes; %llu more since\n",
                         session.user_id, static_cast<unsigned long long>(unlogged));
        return;
    }
    std::string_view name = request.name;
    if (name.starts_with(CUSTOM_EMOJI_PREFIX)) name.remove_prefix(CUSTOM_EMOJI_PREFIX.size());
    if (!media::delete_custom_emoji(*db, name)) return;
    log_audit(session.user_id, session.username, "emoji_delete", "emoji", 0, request.name, "");
    media::broadcast_custom_emoji_list(*this);
}

}  // namespace orvane::server
