// Posting a message to a channel: every posting rule in a fixed order, then a
// plain post is stored and broadcast with its side effects, or an encrypted
// one is relayed under an id of its own and never stored. Refusals are
// silent except the channel-type notices, slow mode and the gate's reason;
// the author learns of success from the broadcast like every member.
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "server/admin/automod_hook.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/broadcast_size.h"
#include "server/channels/channel_manager.h"
#include "server/channels/fanout_budget.h"
#include "server/channels/message_store.h"
#include "server/channels/posting_pushes.h"
#include "server/channels/posting_rules.h"
#include "server/channels/read_marker_store.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/integrations/outgoing_webhooks.h"
#include "server/media/attach_rights.h"
#include "server/media/gif_library.h"
#include "server/media/media_store.h"
#include "server/media/media_store_attachments.h"

namespace orvane::server {

namespace {

// Relay ids of encrypted channel messages: above every stored id, and
// starting again at every start (the relayed-message log starts empty too).
std::atomic<uint64_t> enc_msg_counter{0x8000000000000000ULL};

bool size_ok(const TextMessageSend& m, bool encrypted) {
    if (!channels::embeds_within_limits(m.embeds)) return false;
    if (encrypted) return !m.encrypted_content.empty() && m.encrypted_content.size() <= channels::MAX_ENCRYPTED_BYTES;
    if (m.content.size() > channels::MAX_MESSAGE_BYTES) return false;
    return !m.attachment_ids.empty() || channels::has_visible_text(m.content);
}

// The channel type's own rule; the refusal's notice, or empty when it may be posted.
const char* channel_type_refusal(OrvaneServer& server, uint32_t user_id, ChannelType type, bool has_attachments) {
    switch (type) {
        case ChannelType::Announcements:
            if (auth::has_server_right(server, user_id, MANAGE_CHANNELS)) return "";
            return "This is an announcements channel. Only users with Manage Channels permission can post.";
        case ChannelType::Media:
            return has_attachments ? "" : "This is a media channel. Messages must include an attachment.";
        case ChannelType::Forum:
            return "This is a forum channel. Please start a thread instead of posting directly.";
        default:
            return "";
    }
}

// Every posting rule, in order; true when the post may go ahead, with its
// attachments as the broadcast shows them but for their thumbnails. The
// request's payload and those attachments, thumbnails counted at their stored
// lengths, stand for the broadcast's size: a post whose broadcast could not
// fit one frame is refused silently, as an over-long one is, and the fan-out
// budget is charged the rest. No thumbnail is read here.
bool post_allowed(OrvaneServer& server, ClientSession& session, const TextMessageSend& m, bool encrypted,
                  std::size_t payload_bytes, int64_t& now, std::vector<AttachmentInfo>& attachments) {
    const uint32_t user = session.user_id;
    const uint32_t channel = m.channel_id;
    if (!size_ok(m, encrypted)) return false;
    if (!server.rate_limiter->allow(Rate::Message, std::to_string(user))) return false;
    if (!channels::may_post_in(server, session, channel)) return false;
    if (m.attachment_ids.size() > channels::MAX_ATTACHMENTS) return false;
    std::optional<media::AttachableFiles> files = media::attachable_files(server, session, m.attachment_ids, encrypted);
    if (!files) return false;
    attachments = std::move(files->shown);
    const std::size_t attachment_bytes = channels::attachments_wire_size(attachments, files->thumbnail_bytes);
    if (!channels::post_fits_frame(payload_bytes, attachment_bytes)) return false;
    const std::string refusal =
        channel_type_refusal(server, user, server.channels->get_channel_type(channel), !m.attachment_ids.empty());
    if (!refusal.empty()) {
        notice(server, session, refusal);
        return false;
    }
    if (!channels::fanout_allows(server, user, payload_bytes + attachment_bytes,
                                 channels::channel_audience(server, channel)))
        return false;
    now = now_ms();
    return channels::slow_mode_allows(server, session, channel, now);
}

// The fields a plain and an encrypted broadcast share.
TextMessageBroadcast broadcast_of(const ClientSession& session, TextMessageSend& m,
                                  std::vector<AttachmentInfo>& attachments, uint64_t id, int64_t now) {
    TextMessageBroadcast b;
    b.message_id = id;
    b.channel_id = m.channel_id;
    b.sender_id = session.user_id;
    b.sender_name = session.username;
    b.timestamp = now;
    b.reply_to_id = m.reply_to_id;
    b.attachments = std::move(attachments);
    b.forwarded_from_id = m.forwarded_from_id;
    b.forwarded_from_channel = m.forwarded_from_channel;
    b.forwarded_from_username = std::move(m.forwarded_from_username);
    b.silent = m.silent;
    b.signature = std::move(m.signature);
    return b;
}

void post_plain(OrvaneServer& server, ClientSession& session, TextMessageSend& m,
                std::vector<AttachmentInfo>& attachments, int64_t now) {
    const uint32_t channel = m.channel_id;
    const uint64_t id = server.messages->store_message(channel, session.user_id, m.content, now, m.reply_to_id,
                                                       m.forwarded_from_id, m.forwarded_from_channel,
                                                       m.forwarded_from_username);
    if (id == 0) return;

    // The author has read what it wrote; its other devices hear so even when
    // the marker could not be stored. Written once per channel at the pass's
    // commit (read_marker_store.h).
    server.messages->author_markers().posted(session.user_id, channel, id, now_ms());
    to_user_except(server, session.user_id, &session, MessageType::ChannelReadMarkerUpdated,
                   ChannelReadMarkerUpdated{channel, id});
    for (uint64_t media_id : m.attachment_ids) server.messages->add_attachment(id, media_id);
    if (!m.signature.signature.empty()) server.messages->set_signature(id, m.signature);
    media::index_gif_attachments(server, session.user_id, m.attachment_ids);
    admin::run_automod(server, session, channel, id, m.content);

    TextMessageBroadcast b = broadcast_of(session, m, attachments, id, now);
    if (m.reply_to_id != 0) {
        channels::ReplyExcerpt excerpt = channels::reply_excerpt(*server.messages, m.reply_to_id, channel);
        b.reply_sender_name = std::move(excerpt.sender_name);
        b.reply_content = std::move(excerpt.content);
    }
    b.content = m.content;
    b.embeds = std::move(m.embeds);
    server.messages->attach_post_refs(std::span<TextMessageBroadcast>(&b, 1));
    to_channel(server, channel, MessageType::TextMessageBroadcast, b);

    integrations::fire_outgoing_webhooks(server, channel, id, session.user_id, session.username, m.content, now,
                                         static_cast<uint32_t>(m.attachment_ids.size()));
    if (!m.silent) {
        channels::send_post_pushes(server, {channel, id, session.user_id, session.username, m.content},
                                   b.post_refs);
    }
}

void post_encrypted(OrvaneServer& server, ClientSession& session, TextMessageSend& m,
                    std::vector<AttachmentInfo>& attachments, int64_t now) {
    const uint32_t channel = m.channel_id;
    const uint64_t id = enc_msg_counter.fetch_add(1);
    server.relayed_channel_messages.remember(
        id, {channel, session.user_id, session.username, now, RelayedMessageLog::hash(m.encrypted_content), 0});

    TextMessageBroadcast b = broadcast_of(session, m, attachments, id, now);
    b.encrypted_content = std::move(m.encrypted_content);
    to_channel(server, channel, MessageType::TextMessageBroadcast, b);

    // Each other member must fetch an encrypted file before it is purged.
    std::vector<uint32_t> recipients = server.channels->get_channel_member_ids(channel);
    std::erase(recipients, session.user_id);
    if (recipients.empty()) return;
    for (const AttachmentInfo& a : b.attachments) {
        if (a.is_encrypted) server.media->set_pending_recipients(a.media_id, recipients);
    }
}

}  // namespace

void OrvaneServer::handle_text_message(ClientSession& session, BinaryReader& reader) {
    TextMessageSend m;
    const std::size_t payload_bytes = reader.size();
    if (!deserialize(reader, m)) return;
    channels::sanitize_signature(m.signature, m.attachment_ids.size());
    const bool encrypted = channels->is_encrypted(m.channel_id);
    int64_t now = 0;
    std::vector<AttachmentInfo> attachments;
    if (!post_allowed(*this, session, m, encrypted, payload_bytes, now, attachments)) return;
    media::load_thumbnails(*db, attachments);
    // Counted before the store is tried: a failed store still was a post.
    activity.add(now, 1);
    if (encrypted) post_encrypted(*this, session, m, attachments, now);
    else post_plain(*this, session, m, attachments, now);
}

}  // namespace orvane::server
