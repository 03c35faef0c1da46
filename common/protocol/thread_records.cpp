/*
 * Binds the thread records to their wire forms. Most go through ORVANE_RECORD field lists in wire
 * order, and the thread and message lists use list<uint32_t, 200>. The two reaction records are
 * written and read by hand. Each hand-written serialize and deserialize must mirror the other
 * field for field, since only their order ties them together.
 */
#include "common/protocol/thread_records.h"

namespace orvane {

// The end_check in ThreadCreateRequest and ThreadArchiveBroadcast sits before first_message and
// archived respectively.
ORVANE_RECORD(ThreadDescriptor, f(&R::thread_id), f(&R::channel_id), f(&R::parent_message_id), f(&R::title),
              f(&R::creator_id), f(&R::creator_name), f(&R::created_at), f(&R::last_activity_at),
              f(&R::is_temporary), f(&R::is_archived), f(&R::reply_count), f(&R::subscribed), f(&R::muted))

ORVANE_RECORD(ThreadCreateRequest, f(&R::channel_id), f(&R::parent_message_id), f(&R::title), f(&R::is_temporary),
              end_check(), f(&R::first_message))

ORVANE_RECORD(ThreadCreateResponse, f(&R::success), f(&R::message), f(&R::thread))

ORVANE_RECORD(ThreadListRequest, f(&R::channel_id), f(&R::include_archived))

ORVANE_RECORD(ThreadListResponse, f(&R::channel_id), list<uint32_t, 200>(&R::threads))

ORVANE_RECORD(ThreadDeleteRequest, f(&R::thread_id))

ORVANE_RECORD(ThreadTypingStart, f(&R::thread_id))

ORVANE_RECORD(ThreadDeleteBroadcast, f(&R::thread_id), f(&R::channel_id))

ORVANE_RECORD(ThreadArchiveBroadcast, f(&R::thread_id), f(&R::channel_id), end_check(), f(&R::archived))

ORVANE_RECORD(ThreadArchiveRequest, f(&R::thread_id), f(&R::archived))

ORVANE_RECORD(ThreadSubscribeRequest, f(&R::thread_id), f(&R::subscribed))

ORVANE_RECORD(ThreadMuteUpdate, f(&R::thread_id), f(&R::muted))

ORVANE_RECORD(ThreadMessageSend, f(&R::thread_id), f(&R::content), f(&R::reply_to_id))

ORVANE_RECORD(ThreadMessageBroadcast, f(&R::message_id), f(&R::thread_id), f(&R::channel_id), f(&R::sender_id),
              f(&R::sender_name), f(&R::content), f(&R::timestamp), f(&R::reply_to_id), f(&R::reply_content),
              f(&R::reply_sender), f(&R::attachments), f(&R::reactions), f(&R::edited))

ORVANE_RECORD(ThreadMessageHistoryRequest, f(&R::thread_id), f(&R::before), f(&R::limit))

ORVANE_RECORD(ThreadMessageHistoryResponse, f(&R::thread_id), list<uint32_t, 200>(&R::messages))

ORVANE_RECORD(ThreadMessageEditRequest, f(&R::thread_id), f(&R::message_id), f(&R::content))

ORVANE_RECORD(ThreadMessageEditBroadcast, f(&R::thread_id), f(&R::message_id), f(&R::content), f(&R::edited_at))

ORVANE_RECORD(ThreadMessageDeleteRequest, f(&R::thread_id), f(&R::message_id))

ORVANE_RECORD(ThreadMessageDeleteBroadcast, f(&R::thread_id), f(&R::message_id))

ORVANE_RECORD(ThreadTypingBroadcast, f(&R::thread_id), f(&R::user_id), f(&R::username))

void serialize(BinaryWriter& w, const ThreadReactionRequest& r) {
    // Thread id, message id, emoji id: deserialize below reads the same order, so change both
    // together.
    w.write_u64(r.thread_id);
    w.write_u64(r.message_id);
    w.write_string(r.emoji_id);
}

// All three fields are read before one rd.failed() check, which makes a short record return false.
bool deserialize(BinaryReader& rd, ThreadReactionRequest& r) {
    r.thread_id = rd.read_u64();
    r.message_id = rd.read_u64();
    r.emoji_id = rd.read_string();
    return !rd.failed();
}

void serialize(BinaryWriter& w, const ThreadReactionBroadcast& r) {
    w.write_u64(r.thread_id);
    w.write_u64(r.message_id);
    // The count goes out as u16 while the reader takes the list back through wire::get, so both
    // must agree on that width.
    w.write_u16(static_cast<uint16_t>(r.reactions.size()));
    for (const ReactionInfo& e : r.reactions) serialize(w, e);
}

bool deserialize(BinaryReader& rd, ThreadReactionBroadcast& r) {
    r.thread_id = rd.read_u64();
    r.message_id = rd.read_u64();
    // Checking here rejects a truncated header before any reaction is read.
    if (rd.failed()) return false;
    return wire::get(rd, r.reactions);
}

}  // namespace orvane
