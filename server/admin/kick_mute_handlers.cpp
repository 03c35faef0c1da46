// Kicks, mutes, moves and account disabling. Kick, move and disable refusals
// are typed replies; mute refusals are silent. A refusal changes nothing.
#include <algorithm>
#include <cstdio>
#include <string>

#include "common/clock.h"
#include "common/log_text.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/voice_records.h"
#include "common/utf8_cut.h"
#include "server/admin/member_actions.h"
#include "server/auth/account_store.h"
#include "server/auth/rights.h"
#include "server/channels/channel_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/db/pass_transaction.h"
#include "server/net/client_session.h"
#include "server/voice/voice_place.h"

namespace orvane::server {
namespace {

// Sent only after the right and target checks have passed, so those refusals keep their own
// reasons.
constexpr const char* TOO_FAST = "Too many changes. Please wait.";
constexpr size_t MUTE_REASON_MAX = 256;
// A request of 3000000 s is stored as expiring 2419200 s from now, and its audit details read
// "2419200s".
constexpr uint32_t MUTE_MAX_SEC = 2419200;  // 28 days: a longer mute is cut, not refused

// One moderation budget per caller, keyed by the caller's id as text and shared by kicks, mutes,
// moves and disables.
bool allowed(OrvaneServer& server, uint32_t caller) {
    return server.rate_limiter->allow(Rate::Moderation, std::to_string(caller));
}

// "2419200s: reason" for a timed mute, else the reason alone.
std::string mute_details(int64_t expires_at, uint32_t capped_sec, const std::string& reason) {
    // Expiry 0 covers both a permanent mute and an unmute. The details are then the reason alone,
    // which may be empty.
    if (expires_at == 0) return reason;
    // With capped 600 and reason "spam", this gives "600s: spam". With no reason it gives "600s".
    std::string out = std::to_string(capped_sec) + "s";
    if (!reason.empty()) out += ": " + reason;
    return out;
}

}  // namespace

void OrvaneServer::handle_user_kick(ClientSession& session, BinaryReader& reader) {
    UserKickRequest request;
    if (!deserialize(reader, request)) return;
    // Success is derived from an empty reason, so answer("") is the success reply.
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::UserKickResponse, UserKickResponse{why.empty(), why});
    };
    const uint32_t caller = session.user_id;
    if (!auth::has_server_right(*this, caller, KICK_USERS)) return answer("You need the Kick Users permission");
    const auto target = auth::may_act_on(*this, caller, request.user_id);
    // The refusal text is empty when the target may be acted on.
    if (auto why = auth::act_on_target_refusal(target, auth::TargetAction::Kick); !why.empty())
        return answer(std::string(why));
    ClientSession* victim = admin::member_session(*this, request.user_id);
    // A kick needs a live session, so an offline target is refused before the rate check.
    if (!victim) return answer("User not found or not online");
    if (!allowed(*this, caller)) return answer(TOO_FAST);

    // The default text is used only for the notice and the console line. The audit row keeps the
    // reason as sent, even when empty.
    const std::string reason = request.reason.empty() ? "Kicked by admin" : request.reason;
    admin::kick_member(*this, victim, "You have been kicked: " + reason);
    answer("");
    log_audit(caller, session.username, "user_kick", "user", request.user_id, "", request.reason);
    std::printf("[Admin] User %u kicked user %u (%s)\n", caller, request.user_id, log_text(reason).c_str());
}

void OrvaneServer::handle_user_mute(ClientSession& session, BinaryReader& reader) {
    UserMuteRequest request;
    if (!deserialize(reader, request)) return;
    // Any value past the last mute type is dropped without a reply.
    if (request.mute_type > static_cast<uint8_t>(MuteType::Soundboard)) return;
    const uint32_t caller = session.user_id;
    if (!auth::has_server_right(*this, caller, MUTE_USERS)) return;
    // Unlike kick, every result other than Allowed is refused silently.
    if (auth::may_act_on(*this, caller, request.user_id) != auth::ActOnTarget::Allowed) return;
    if (!allowed(*this, caller)) return;

    const std::string reason(utf8_prefix(request.reason, MUTE_REASON_MAX));
    const uint32_t capped = std::min(request.duration_sec, MUTE_MAX_SEC);
    // A mute of 600 s expires at now + 600000 ms. A duration of 0 stores expiry 0 (until lifted),
    // and an unmute always gets 0.
    const int64_t expires_at =
        request.muted && request.duration_sec != 0 ? now_ms() + static_cast<int64_t>(capped) * 1000 : 0;
    // The caller is both the account stored on the row and the one named in the broadcast.
    const admin::MuteChange change{request.user_id, static_cast<MuteType>(request.mute_type), caller, caller,
                                   expires_at, reason};
    const auto done = request.muted ? admin::mute_member(*this, change) : admin::unmute_member(*this, change);
    // A refused store leaves no audit row.
    if (done != admin::MemberActionResult::Done) return;

    // An unmute is "user_unmute", a mute with an expiry is "user_timeout" and any other mute is
    // "user_mute".
    const char* action = !request.muted ? "user_unmute" : expires_at != 0 ? "user_timeout" : "user_mute";
    // The name only while the target is logged in, as its session holds it.
    const ClientSession* target_session = admin::member_session(*this, request.user_id);
    const std::string name = target_session ? target_session->username : "";
    // The details use the capped duration, not the requested one.
    log_audit(caller, session.username, action, "user", request.user_id, name, mute_details(expires_at, capped, reason));
}

void OrvaneServer::handle_user_move(ClientSession& session, BinaryReader& reader) {
    UserMoveRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::UserMoveResponse, UserMoveResponse{why.empty(), why});
    };
    const uint32_t caller = session.user_id;
    if (!auth::has_server_right(*this, caller, MOVE_USERS)) return answer("You don't have permission to move users");
    const auto target = auth::may_act_on(*this, caller, request.user_id);
    if (auto why = auth::act_on_target_refusal(target, auth::TargetAction::Move); !why.empty())
        return answer(std::string(why));
    if (!channels->channel_exists(request.channel_id)) return answer("Target channel does not exist");
    ClientSession* moved = admin::member_session(*this, request.user_id);
    // A voice channel id of 0 means the member is not in voice.
    if (!moved || moved->voice_channel_id == 0) return answer("User is not in a voice channel");
    if (!allowed(*this, caller)) return answer(TOO_FAST);

    // Keyed as a switch of channel: the new channel's key reaches the member,
    // those left behind get a new one.
    const uint32_t previous = voice::take_voice_place(*this, *moved, request.channel_id);
    // The moved member gets a join reply as if it had joined itself, carrying its voice token.
    reply(*this, *moved, MessageType::VoiceJoinResponse,
          VoiceJoinResponse{true, voice::voice_port(*this), moved->voice_token, "", config.max_voice_bitrate});
    voice::announce_voice_place(*this, request.channel_id, previous);
    log_audit(caller, session.username, "user_move", "user", request.user_id, "", "");
    // Unlike the kick, the caller is answered after the audit row is written.
    answer("");
}

void OrvaneServer::handle_user_account_disable(ClientSession& session, BinaryReader& reader) {
    UserAccountDisableRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::UserAccountDisableResponse, UserAccountDisableResponse{why.empty(), why});
    };
    const uint32_t caller = session.user_id;
    if (!auth::has_server_right(*this, caller, MANAGE_USER_STATUS))
        return answer("You need the Manage User Status permission");
    const auto target = auth::may_act_on(*this, caller, request.user_id);
    if (auto why = auth::act_on_target_refusal(target, auth::TargetAction::Disable); !why.empty())
        return answer(std::string(why));
    if (!allowed(*this, caller)) return answer(TOO_FAST);
    // The flag is stored before anyone is kicked, so a database failure changes nothing.
    if (!accounts::set_disabled(*db, request.user_id, request.disabled)) return answer("Database error");

    // Only disabling kicks. An offline member gives a null session, and kick_member's NotOnline is
    // ignored.
    if (request.disabled)
        admin::kick_member(*this, admin::member_session(*this, request.user_id),
                           "Your account has been disabled by an administrator");
    answer("");
    log_audit(caller, session.username, request.disabled ? "account_disable" : "account_enable", "user",
              request.user_id, "", "");
    // The console line goes through after_commit instead of being printed at once.
    after_commit(*db, [caller, disabled = request.disabled, target = request.user_id] {
        std::printf("[Admin] User %u %s user %u\n", caller, disabled ? "disabled" : "enabled", target);
    });
}

}  // namespace orvane::server
