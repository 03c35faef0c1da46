/*
 * Registers the channel and channel-message records with the codec, each ORVANE_RECORD naming the
 * record's members in wire order. Most records are plain member lists passed through f().
 * TextMessageSend is assembled from a capped attachment list, custom embed hooks and end checks,
 * so the part after encrypted_content can be cut short by a writer that sends less. The embed
 * hooks in the unnamed namespace serve only TextMessageSend.
 */
#include "common/protocol/channel_records.h"

namespace orvane {

// ChannelListResponse is a single list of ChannelDescriptor records, the same type that
// ChannelCreateResponse carries singly below.
ORVANE_RECORD(ChannelListResponse, f(&R::channels))

ORVANE_RECORD(ChannelCreateRequest, f(&R::name), f(&R::type), f(&R::encrypted), f(&R::member_ids),
              f(&R::member_keys))

ORVANE_RECORD(ChannelCreateResponse, f(&R::success), f(&R::channel), f(&R::message))

ORVANE_RECORD(ChannelDeleteRequest, f(&R::channel_id))

ORVANE_RECORD(ChannelDeleteResponse, f(&R::success), f(&R::channel_id), f(&R::message))

ORVANE_RECORD(ChannelJoin, f(&R::channel_id))

ORVANE_RECORD(ChannelLeave, f(&R::channel_id))

ORVANE_RECORD(ChannelUserEvent, f(&R::channel_id), f(&R::user_id), f(&R::username))

ORVANE_RECORD(EncryptedChannelAddMember, f(&R::channel_id), f(&R::user_id), f(&R::wrapped_key))

ORVANE_RECORD(EncryptedChannelAddMemberResponse, f(&R::success), f(&R::message))

namespace {

// Exactly one byte after encrypted_content is an older writer's `silent` flag
// with no embed list before it.
void write_embeds(BinaryWriter& w, const TextMessageSend& m) { wire::put(w, m.embeds); }

// Decides whether an embed list is present: when exactly one byte is left it returns Next without
// touching m.embeds, so the silent member that follows reads that byte. For example, a payload
// that ends with encrypted_content and then one silent byte takes this path and keeps its embeds
// as they were.
wire::Step read_embeds(BinaryReader& r, TextMessageSend& m) {
    if (r.remaining() == 1) return wire::Step::Next;
    // Otherwise it reads a list whose count type is uint16_t; a count above POST_EMBEDS_MAX (10)
    // makes get_list return false, which is reported as Step::Fail.
    return wire::get_list<uint16_t, POST_EMBEDS_MAX>(r, m.embeds) ? wire::Step::Next : wire::Step::Fail;
}

// Third hook of the Custom triple, next to the writer and reader above: it fills embeds from the
// sample generator.
void fill_embeds(TextMessageSend& m, wire::SampleGen& g) { wire::sample(m.embeds, g); }

}  // namespace

// Wire order: channel_id, content, reply_to_id, attachment_ids (uint16_t count, capped at
// POST_ATTACHMENTS_MAX = 10) and encrypted_content. Then comes the optional tail, with an
// end_check() between each of embeds, silent, the two forwarded ids, forwarded_from_username and
// signature. Moving any entry changes the bytes on the wire.
ORVANE_RECORD(TextMessageSend, f(&R::channel_id), f(&R::content), f(&R::reply_to_id),
              list<uint16_t, POST_ATTACHMENTS_MAX>(&R::attachment_ids),
              f(&R::encrypted_content), end_check(), Custom<R>{write_embeds, read_embeds, fill_embeds}, end_check(),
              f(&R::silent), end_check(), if_width(&R::forwarded_from_id), end_check(),
              if_width(&R::forwarded_from_channel), end_check(), f(&R::forwarded_from_username), end_check(),
              f(&R::signature))

ORVANE_RECORD(TextMessageHistoryRequest, f(&R::channel_id), f(&R::before), f(&R::limit))

ORVANE_RECORD(TextMessageHistoryResponse, f(&R::channel_id), f(&R::messages))

ORVANE_RECORD(TypingIndicator, f(&R::channel_id), f(&R::dm_conversation_id))

ORVANE_RECORD(TypingBroadcast, f(&R::channel_id), f(&R::dm_conversation_id), f(&R::user_id), f(&R::username))

ORVANE_RECORD(MessagePinRequest, f(&R::channel_id), f(&R::message_id))

ORVANE_RECORD(MessagePinBroadcast, f(&R::channel_id), f(&R::message_id), f(&R::pinned), f(&R::by_username))

ORVANE_RECORD(PinnedMessagesRequest, f(&R::channel_id))

ORVANE_RECORD(PinnedMessagesResponse, f(&R::channel_id), f(&R::messages))

ORVANE_RECORD(MessageSearchRequest, f(&R::channel_id), f(&R::query), f(&R::limit))

ORVANE_RECORD(MessageSearchResponse, f(&R::query), f(&R::messages))

ORVANE_RECORD(ChannelMarkRead, f(&R::channel_id), f(&R::last_read_message_id), unchecked(f(&R::allow_backwards)))

ORVANE_RECORD(ChannelReadMarkerEntry, f(&R::channel_id), f(&R::last_read_message_id), f(&R::unread_count))

ORVANE_RECORD(ChannelReadMarkersSync, f(&R::markers))

ORVANE_RECORD(ChannelReadMarkerUpdated, f(&R::channel_id), f(&R::last_read_message_id))

ORVANE_RECORD(ChannelBacklogSinceRequest, f(&R::channel_id), f(&R::after_message_id), f(&R::limit))

ORVANE_RECORD(ChannelBacklogSinceResponse, f(&R::channel_id), f(&R::messages), f(&R::has_more),
              f(&R::newest_message_id))

ORVANE_RECORD(ChannelEventsSinceRequest, f(&R::channel_id), f(&R::since))

ORVANE_RECORD(MessageEditEvent, f(&R::message_id), f(&R::content), f(&R::edited_at), f(&R::signature))

ORVANE_RECORD(MessageDeleteEvent, f(&R::message_id), f(&R::deleted_at))

ORVANE_RECORD(ReactionEvent, f(&R::message_id), f(&R::user_id), f(&R::emoji_id), f(&R::at))

ORVANE_RECORD(ChannelEventsSinceResponse, f(&R::channel_id), f(&R::server_time), f(&R::edits), f(&R::deletions),
              f(&R::reactions_added), f(&R::reactions_removed))

}  // namespace orvane
