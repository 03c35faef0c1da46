// Flairs: setting one's own and asking for other members'. The flair list also
// carries each member's banner revision, so banner changes travel here too.
#include <algorithm>
#include <span>

#include "common/flair_emoji.h"
#include "common/protocol/p2p_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/profile_bucket.h"
#include "server/social/profile_store.h"
#include "server/social/user_flairs.h"

namespace orvane::server {
namespace {

// One request costs one query of at most this many placeholders.
constexpr std::size_t kFlairRequestMaxIds = 200;
constexpr uint8_t kMaxFlairStyle = 9;

bool emoji_ok(const std::string& id) { return id.empty() || is_flair_emoji_id(id); }

void answer(OrvaneServer& server, ClientSession& session, bool success, const char* message) {
    reply(server, session, MessageType::UserFlairSetResponse, UserFlairSetResponse{success, message});
}

}  // namespace

void OrvaneServer::handle_flair_set(ClientSession& session, BinaryReader& reader) {
    UserFlair flair;
    if (!deserialize(reader, flair)) return;
    if (!auth::has_server_right(*this, session.user_id, CHANGE_NICKNAME))
        return answer(*this, session, false, "You need the Change Nickname permission");
    if (flair.style_a > kMaxFlairStyle || flair.style_b > kMaxFlairStyle)
        return answer(*this, session, false, "Unknown style");
    if (!emoji_ok(flair.emoji_a) || !emoji_ok(flair.emoji_b)) return answer(*this, session, false, "Unknown emoji");
    if (!social::profile_bucket_allows(*this, session.user_id))
        return answer(*this, session, false, social::TOO_MANY_PROFILE_CHANGES);
    // Stored as sent, banner revision slot included; only the owner is forced.
    flair.user_id = session.user_id;
    if (social::store_user_flair(*db, flair) != social::WriteOutcome::Ran)
        return answer(*this, session, false, "Database error");
    answer(*this, session, true, "");
    social::broadcast_user_flair(*this, session.user_id);
}

void OrvaneServer::handle_flair_request(ClientSession& session, BinaryReader& reader) {
    UserFlairRequest request;
    if (!deserialize(reader, request) || request.user_ids.empty()) return;
    const std::span<const uint32_t> ids(request.user_ids.data(), std::min(request.user_ids.size(), kFlairRequestMaxIds));
    reply(*this, session, MessageType::UserFlairList, UserFlairList{social::load_user_flairs(*db, ids)});
}

}  // namespace orvane::server
