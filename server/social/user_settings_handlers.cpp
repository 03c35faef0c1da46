// User settings and channel notification modes: what a member's devices share.
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/profile_records.h"
#include "server/auth/auth_manager.h"
#include "server/auth/two_factor.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/preference_store.h"

namespace orvane::server {
namespace {

constexpr std::size_t kMaxKeyBytes = 64;
constexpr std::size_t kMaxValueBytes = 256;
// The account store keeps its two-factor state under this prefix (case-sensitive).
constexpr std::string_view kTwoFactorPrefix = "totp_";

bool writable(const UserSettingUpdate& u) {
    return !u.key.empty() && u.key.size() <= kMaxKeyBytes && u.value.size() <= kMaxValueBytes &&
           !u.key.starts_with(kTwoFactorPrefix);
}

// Of the two-factor keys only the two public ones are listed, so a key the
// account store adds later stays hidden until someone decides otherwise.
bool listed(const std::string& key) {
    if (!key.starts_with(kTwoFactorPrefix)) return true;
    return key == TwoFactor::ENABLED_KEY || key == TwoFactor::RECOVERY_LEFT_KEY;
}

bool is_mode(const std::string& mode) { return mode == "all" || mode == "mentions_only" || mode == "none"; }

}  // namespace

void OrvaneServer::handle_user_setting_update(ClientSession& session, BinaryReader& reader) {
    UserSettingUpdate request;
    if (!deserialize(reader, request)) return;
    if (!writable(request))
        return reply(*this, session, MessageType::UserSettingResponse, UserSettingResponse{false, request.key, ""});
    const bool stored = auth->set_user_setting(session.user_id, request.key, request.value);
    reply(*this, session, MessageType::UserSettingResponse, UserSettingResponse{stored, request.key, request.value});
}

void OrvaneServer::handle_user_settings_request(ClientSession& session) {
    UserSettingsBulkResponse list;
    for (UserSettingEntry& e : auth->user_settings(session.user_id))
        if (listed(e.key)) list.settings.push_back(std::move(e));
    reply(*this, session, MessageType::UserSettingsBulkResponse, list);
}

// The channel is not looked up: one that does not exist stores nothing, yet
// the member's devices still get the echo.
void OrvaneServer::handle_user_mute_set(ClientSession& session, BinaryReader& reader) {
    UserMuteSet request;
    if (!deserialize(reader, request)) return;
    if (request.channel_id == 0 || !is_mode(request.mode)) return;
    social::set_channel_mode(*db, session.user_id, request.channel_id, request.mode, now_ms());
    to_user(*this, session.user_id, MessageType::UserMuteSet, request);
}

}  // namespace orvane::server
