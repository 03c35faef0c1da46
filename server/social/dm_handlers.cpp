// Direct-message conversations and delivery. The server relays ciphertext it
// cannot read: one pending copy per recipient, kept until that recipient
// acknowledges it.
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/page_budget.h"
#include "common/protocol/dm_records.h"
#include "server/admin/member_gate.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_classes.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/integrations/push_provider.h"
#include "server/media/attach_rights.h"
#include "server/media/media_store.h"
#include "server/media/media_store_attachments.h"
#include "server/net/frame_reader.h"
#include "server/social/block_store.h"
#include "server/social/dm_relay.h"
#include "server/social/friend_manager.h"

namespace orvane::server {
namespace {

constexpr std::size_t kMaxDmMembers = 50;
constexpr std::size_t kMaxDmAttachments = 10;
constexpr const char* DM_TOO_FAST = "You are sending direct messages too fast. Please wait.";
constexpr const char* DM_QUEUE_FULL =
    "A recipient has too many unread direct messages. Try again once they have read them.";

// Why the caller may not start a conversation with `members`; empty when it may.
// The limiter's token is spent before the later checks, so those cost one too.
std::string create_refusal(OrvaneServer& server, ClientSession& session, const std::vector<uint32_t>& members) {
    const uint32_t caller = session.user_id;
    if (!auth::has_server_right(server, caller, CREATE_DM)) return "You need the Create DM permission";
    std::string reason = admin::posting_block_reason(admin::gate_config(server), admin::member_status(server, session), now_ms());
    if (!reason.empty()) return reason;
    if (!server.rate_limiter->allow(Rate::DmCreate, std::to_string(caller)))
        return "Too many conversation creations. Please wait.";
    if (members.empty()) return "At least one participant required";
    if (members.size() > kMaxDmMembers) return "Too many participants (max 50)";
    for (uint32_t m : members)
        if (social::blocks(*server.db, m, caller)) return "Cannot start a DM with a user who has blocked you";
    for (uint32_t m : members)
        if (!server.friends->are_friends(caller, m)) return "All participants must be friends";
    return "";
}

void send_conversation_list(OrvaneServer& server, ClientSession& session) {
    DmConversationListResponse list{server.dm_relay->get_conversations(session.user_id)};
    static std::atomic<int64_t> last_logged{0};
    if (!list_fits_count(list.conversations.size(), "[DM]", "Conversation list", last_logged)) return;
    reply(server, session, MessageType::DmConversationListResponse, list);
}

PushNotification dm_push(uint32_t recipient, const ClientSession& sender, uint64_t conversation_id) {
    PushNotification p;
    p.user_id = recipient;
    p.title = sender.username;
    p.body = "Sent you a message";
    p.category = "dm";
    p.channel_id = conversation_id;
    p.badge = 1;
    p.data["conversation_id"] = std::to_string(conversation_id);
    p.data["sender_id"] = std::to_string(sender.user_id);
    return p;
}

// The attachments as a delivery shows them but for their thumbnails; nothing
// when one may not go.
std::optional<media::AttachableFiles> dm_attachments(OrvaneServer& server, const ClientSession& session,
                                                     const std::vector<uint64_t>& ids) {
    if (ids.size() > kMaxDmAttachments) return std::nullopt;
    return media::attachable_files(server, session, ids, true);
}

// Whether the delivery goes out in one frame once its thumbnails are filled in.
bool fits_frame(const DmDeliver& deliver, std::size_t thumbnail_bytes) {
    return wire_size(deliver) + thumbnail_bytes <= FrameReader::MAX_PAYLOAD;
}

}  // namespace

void OrvaneServer::handle_dm_conversation_create(ClientSession& session, BinaryReader& reader) {
    DmConversationCreate request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](bool ok, uint64_t id, std::vector<uint32_t> members, std::string message) {
        reply(*this, session, MessageType::DmConversationCreated,
              DmConversationCreated{ok, id, std::move(members), std::move(message)});
    };
    const std::string refusal = create_refusal(*this, session, request.participant_ids);
    if (!refusal.empty()) return answer(false, 0, {}, refusal);
    const DmRelay::CreateResult result =
        dm_relay->create_conversation(session.user_id, request.participant_ids, request.group_keys);
    answer(result.success, result.conversation_id, request.participant_ids, result.error);
    if (!result.success) return;
    std::vector<uint32_t> everyone = request.participant_ids;
    everyone.push_back(session.user_id);
    const DmConversationCreated created{true, result.conversation_id, everyone, ""};
    for (uint32_t member : request.participant_ids)
        to_user(*this, member, MessageType::DmConversationCreated, created);
}

void OrvaneServer::handle_dm_conversation_list(ClientSession& session) { send_conversation_list(*this, session); }

void OrvaneServer::handle_dm_conversation_pin(ClientSession& session, BinaryReader& reader) {
    DmConversationPin request;
    if (!deserialize(reader, request)) return;
    if (!dm_relay->is_participant(request.conversation_id, session.user_id)) return;
    if (!dm_relay->set_pinned(request.conversation_id, request.pinned)) return;
    send_conversation_list(*this, session);
}

void OrvaneServer::handle_dm_send(ClientSession& session, BinaryReader& reader) {
    DmSend request;
    if (!deserialize(reader, request)) return;
    const uint64_t conversation = request.conversation_id;
    const uint32_t caller = session.user_id;
    if (!dm_relay->is_participant(conversation, caller)) return;
    if (!admin::check_posting(*this, session)) return;
    const int64_t now = now_ms();
    // Refused messages below still count as activity.
    activity.add(now, 1);
    // Before the size checks, so their log lines come at the bucket's pace.
    if (!rate_limiter->allow(Rate::Dm, std::to_string(caller))) return notice(*this, session, DM_TOO_FAST);
    if (request.ciphertext.size() < DmRelay::MIN_CIPHERTEXT_BYTES) {
        std::fprintf(stderr, "[DM] Rejected unencrypted DM from user %u (content too small: %zu bytes)\n", caller,
                     request.ciphertext.size());
        return;
    }
    if (request.ciphertext.size() > DmRelay::MAX_CIPHERTEXT_BYTES) {
        std::fprintf(stderr, "[DM] Rejected oversized DM from user %u (%zu bytes, at most %zu)\n", caller,
                     request.ciphertext.size(), DmRelay::MAX_CIPHERTEXT_BYTES);
        return;
    }
    std::vector<uint32_t> recipients;
    for (uint32_t p : dm_relay->get_participants(conversation)) {
        if (p == caller) continue;
        // One recipient's block stops the message for the whole conversation.
        if (social::blocks(*db, p, caller)) return;
        recipients.push_back(p);
    }
    // Likewise one recipient's full queue: a message reaches all or none.
    for (uint32_t p : recipients) {
        // A count that fails lets the store decide (-1).
        if (dm_relay->count_pending(p) < DmRelay::MAX_PENDING_PER_RECIPIENT) continue;
        return notice(*this, session, DM_QUEUE_FULL);
    }
    const int64_t timestamp = request.client_time != 0 ? request.client_time : now;
    std::optional<media::AttachableFiles> files = dm_attachments(*this, session, request.attachment_ids);
    if (!files) return;

    DmDeliver deliver{conversation, 0, caller, session.username, request.ciphertext, timestamp,
                      request.reply_to_id, std::move(files->shown), {}};
    // Refused before any copy is stored, as a channel post is, and before
    // any thumbnail is read.
    if (!fits_frame(deliver, files->thumbnail_bytes)) return;
    media::load_thumbnails(*db, deliver.attachments);
    for (AttachmentInfo& a : deliver.attachments) a.preview_id = 0;
    for (uint32_t recipient : recipients) {
        const uint64_t pending = dm_relay->store_pending(conversation, caller, recipient, request.ciphertext, timestamp);
        if (pending != 0) relayed_dms.remember(pending, {conversation, caller, session.username, now, "", recipient});
        // A copy that could not be stored still goes out live, with id 0.
        deliver.message_id = pending;
        to_user(*this, recipient, MessageType::DmDeliver, deliver);
        if (is_user_offline(recipient)) push_after_commit(*db, *push, dm_push(recipient, session, conversation));
    }
    if (recipients.empty()) return;
    deliver.message_id = 0;
    to_user_except(*this, caller, &session, MessageType::DmDeliver, deliver);
    // An encrypted file stays until every recipient has fetched it.
    for (const AttachmentInfo& a : deliver.attachments)
        if (a.is_encrypted) media->set_pending_recipients(a.media_id, recipients);
}

void OrvaneServer::handle_dm_ack(ClientSession& session, BinaryReader& reader) {
    DmAck request;
    if (!deserialize(reader, request)) return;
    dm_relay->delete_pending(request.message_id, session.user_id);
}

}  // namespace orvane::server
