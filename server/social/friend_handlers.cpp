// Friend requests, the friend list and public keys. Every friendship action is
// answered with a FriendRequestResult naming it.
#include <atomic>
#include <string>

#include "common/clock.h"
#include "common/page_budget.h"
#include "common/protocol/presence_records.h"
#include "common/utf8_cut.h"
#include "server/admin/member_gate.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_classes.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/integrations/push_provider.h"
#include "server/social/block_store.h"
#include "server/social/friend_manager.h"

namespace orvane::server {
namespace {

// This limit is measured in bytes, and utf8_prefix cuts the note down to at most this many.
constexpr std::size_t kNoteMaxBytes = 140;

// Tags the manager's outcome with the action name the client matches on; the friend id is not
// passed on.
FriendRequestResult result_of(const FriendActionResult& r, const char* action) {
    return FriendRequestResult{r.success, r.error, action};
}

void answer(OrvaneServer& server, ClientSession& session, FriendRequestResult result) {
    reply(server, session, MessageType::FriendRequestResult, result);
}

// Builds the push sent to an offline target. The title is the sender's name, and the sender id
// travels as a decimal string in data.
PushNotification friend_request_push(uint32_t target, uint32_t sender, const std::string& sender_name) {
    PushNotification p;
    p.user_id = target;
    p.title = sender_name;
    p.body = "Sent you a friend request";
    p.category = "friend_request";
    p.channel_id = 0;
    p.badge = 1;
    p.data["from_user_id"] = std::to_string(sender);
    return p;
}

}  // namespace

// A target who blocks the caller gets nothing, and the caller is told it went.
void OrvaneServer::handle_friend_request_send(ClientSession& session, BinaryReader& reader) {
    // Checks run in order: member gate, per-user rate limit, block lookup, then the request
    // itself. Each refusal is answered with the action "send".
    FriendRequestSend request;
    if (!deserialize(reader, request)) return;
    // An empty reason means the caller may post.
    const std::string reason = admin::posting_block_reason(admin::gate_config(*this), admin::member_status(*this, session), now_ms());
    if (!reason.empty()) return answer(*this, session, {false, reason, "send"});
    if (!rate_limiter->allow(Rate::Friend, std::to_string(session.user_id)))
        return answer(*this, session, {false, "Too many friend requests. Please wait.", "send"});
    const uint32_t target = friends->resolve_username(request.username);
    // A target id of 0 means the name is unknown, so the block check is skipped and send_request
    // then answers "User not found".
    if (target != 0 && social::blocks(*db, target, session.user_id)) return answer(*this, session, {true, "", "send"});
    // Cut on a character boundary so the stored note stays valid UTF-8.
    const std::string note(utf8_prefix(request.note, kNoteMaxBytes));
    const FriendActionResult result = friends->send_request(session.user_id, request.username, note);
    // The caller is answered before the target hears anything, and a failed request stops here.
    answer(*this, session, result_of(result, "send"));
    if (!result.success) return;
    to_user(*this, result.friend_id, MessageType::FriendRequestReceived,
            FriendRequestReceived{session.user_id, session.username, note});
    // Only a target with no session gets a push, which is queued through push_after_commit.
    if (is_user_offline(result.friend_id))
        push_after_commit(*db, *push, friend_request_push(result.friend_id, session.user_id, session.username));
}

void OrvaneServer::handle_friend_request_accept(ClientSession& session, BinaryReader& reader) {
    FriendRequestAccept request;
    if (!deserialize(reader, request)) return;
    const uint32_t requester = request.user_id;
    const FriendRequestResult result = result_of(friends->accept_request(session.user_id, requester), "accept");
    answer(*this, session, result);
    if (!result.success) return;
    // The requester learns of the acceptance and sees the accepter online, since the accepter is
    // acting right now.
    to_user(*this, requester, MessageType::FriendRequestResult, FriendRequestResult{true, "", "accepted"});
    to_user(*this, requester, MessageType::FriendStatusUpdate, FriendStatusUpdate{session.user_id, true});
    // The accepter's other sessions get the same result and the requester's live online state.
    // This session already has its answer from above.
    to_user_except(*this, session.user_id, &session, MessageType::FriendRequestResult, result);
    to_user_except(*this, session.user_id, &session, MessageType::FriendStatusUpdate,
                   FriendStatusUpdate{requester, !is_user_offline(requester)});
}

// The manager deletes pending rows in either direction, so this also withdraws one's own outgoing
// request.
void OrvaneServer::handle_friend_request_decline(ClientSession& session, BinaryReader& reader) {
    FriendRequestDecline request;
    if (!deserialize(reader, request)) return;
    answer(*this, session, result_of(friends->decline_request(session.user_id, request.user_id), "decline"));
}

void OrvaneServer::handle_friend_remove(ClientSession& session, BinaryReader& reader) {
    FriendRemove request;
    if (!deserialize(reader, request)) return;
    answer(*this, session, result_of(friends->remove_friend(session.user_id, request.user_id), "remove"));
}

void OrvaneServer::handle_friend_list_request(ClientSession& session) {
    FriendListResponse list{friends->get_friend_list(session.user_id)};
    static std::atomic<int64_t> last_logged{0};
    // When list_fits_count refuses the size, nothing is sent.
    if (!list_fits_count(list.friends.size(), "[FRIEND]", "Friend list", last_logged)) return;
    // Online is filled in here from live sessions; the manager never sets it.
    for (FriendInfo& entry : list.friends) entry.online = !is_user_offline(entry.user_id);
    reply(*this, session, MessageType::FriendListResponse, list);
}

void OrvaneServer::handle_public_key_upload(ClientSession& session, BinaryReader& reader) {
    PublicKeyUpload request;
    if (!deserialize(reader, request)) return;
    PublicKeyUploadAck ack;
    // Only a key of exactly 32 bytes is stored; any other size is refused before the database is
    // touched.
    if (request.public_key.size() != 32) ack = {false, "Public key must be 32 bytes"};
    else if (friends->store_public_key(session.user_id, request.public_key)) ack = {true, ""};
    else ack = {false, "Failed to store public key"};
    reply(*this, session, MessageType::PublicKeyUploadAck, ack);
}

// Any member may ask for any member's key.
void OrvaneServer::handle_public_key_request(ClientSession& session, BinaryReader& reader) {
    PublicKeyRequest request;
    if (!deserialize(reader, request)) return;
    // A user with no stored key gets an empty key in the response.
    reply(*this, session, MessageType::PublicKeyResponse,
          PublicKeyResponse{request.user_id, friends->get_public_key(request.user_id)});
}

}  // namespace orvane::server
