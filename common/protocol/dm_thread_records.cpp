/*
 * Registers the thread records of direct conversations with the codec. Each ORVANE_RECORD lists
 * the members in wire order, and in every record here that order matches the declaration order in
 * the header.
 */
#include "common/protocol/dm_thread_records.h"

namespace orvane {

// DmThreadDescriptor is written whole inside DmThreadCreateResponse and once per entry in
// DmThreadListResponse, so adding or moving a member here changes both replies.
ORVANE_RECORD(DmThreadDescriptor, f(&R::id), f(&R::conversation_id), f(&R::parent_dm_message_id), f(&R::title),
              f(&R::creator_id), f(&R::creator_name), f(&R::created_at), f(&R::last_activity_at),
              f(&R::message_count))

ORVANE_RECORD(DmThreadCreateRequest, f(&R::conversation_id), f(&R::parent_dm_message_id), f(&R::title))

ORVANE_RECORD(DmThreadCreateResponse, f(&R::success), f(&R::message), f(&R::thread))

ORVANE_RECORD(DmThreadListRequest, f(&R::conversation_id))

ORVANE_RECORD(DmThreadListResponse, f(&R::conversation_id), f(&R::threads))

ORVANE_RECORD(DmThreadDeleteRequest, f(&R::dm_thread_id))

ORVANE_RECORD(DmThreadTypingStart, f(&R::dm_thread_id))

ORVANE_RECORD(DmThreadDeleteBroadcast, f(&R::dm_thread_id), f(&R::conversation_id))

ORVANE_RECORD(DmThreadMessageSend, f(&R::dm_thread_id), f(&R::ciphertext), f(&R::reply_to_id))

ORVANE_RECORD(DmThreadMessageBroadcast, f(&R::message_id), f(&R::dm_thread_id), f(&R::conversation_id),
              f(&R::sender_id), f(&R::sender_name), f(&R::ciphertext), f(&R::timestamp), f(&R::reply_to_id))

ORVANE_RECORD(DmThreadMessageHistoryRequest, f(&R::dm_thread_id), f(&R::before), f(&R::limit))

ORVANE_RECORD(DmThreadMessageHistoryResponse, f(&R::dm_thread_id), f(&R::messages))

ORVANE_RECORD(DmThreadTypingBroadcast, f(&R::dm_thread_id), f(&R::user_id), f(&R::username))

}  // namespace orvane
