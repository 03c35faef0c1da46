/*
 * Registers the direct-message and direct-call records with the codec, each ORVANE_RECORD listing
 * members in wire order. Lists that belong together, such as participant_ids with group_keys or
 * with participant_names, travel as separate lists through f(). DmCallState is the only record
 * here whose lists carry explicit bounds.
 */
#include "common/protocol/dm_records.h"

namespace orvane {

// DmReactionBroadcast starts with the same three members in the same order as DmReactionAdd and
// then appends user_id, username and added. In the same way, DmCallState's two lists use
// list<uint32_t, kMaxParticipants>, so a reader takes at most 100 entries in each.
ORVANE_RECORD(DmConversationCreate, f(&R::participant_ids), f(&R::group_keys))
ORVANE_RECORD(DmConversationCreated, f(&R::success), f(&R::conversation_id), f(&R::participant_ids), f(&R::message))
ORVANE_RECORD(DmConversationDescriptor, f(&R::conversation_id), f(&R::participant_ids), f(&R::participant_names),
              f(&R::is_group), f(&R::encrypted_group_key), f(&R::creator_id), f(&R::is_pinned))
ORVANE_RECORD(DmConversationListResponse, f(&R::conversations))
ORVANE_RECORD(DmConversationPin, f(&R::conversation_id), f(&R::pinned))
ORVANE_RECORD(DmSend, f(&R::conversation_id), f(&R::ciphertext), f(&R::client_time), f(&R::reply_to_id),
              f(&R::attachment_ids))
ORVANE_RECORD(DmAck, f(&R::message_id))
ORVANE_RECORD(DmHistorySync, f(&R::messages))
ORVANE_RECORD(DmReadReceipt, f(&R::conversation_id), f(&R::message_id))
ORVANE_RECORD(DmReadReceiptSync, f(&R::conversation_id), f(&R::user_id), f(&R::last_read_message_id))
ORVANE_RECORD(DmReactionAdd, f(&R::conversation_id), f(&R::message_id), f(&R::emoji_id))
ORVANE_RECORD(DmReactionRemove, f(&R::conversation_id), f(&R::message_id), f(&R::emoji_id))
ORVANE_RECORD(DmReactionBroadcast, f(&R::conversation_id), f(&R::message_id), f(&R::emoji_id), f(&R::user_id),
              f(&R::username), f(&R::added))
ORVANE_RECORD(DmCallStart, f(&R::conversation_id))
ORVANE_RECORD(DmCallAccept, f(&R::dm_call_id))
ORVANE_RECORD(DmCallDecline, f(&R::dm_call_id))
ORVANE_RECORD(DmCallEnd, f(&R::dm_call_id))
ORVANE_RECORD(DmCallOffer, f(&R::conversation_id), f(&R::caller_id), f(&R::caller_name), f(&R::voice_token),
              f(&R::udp_port), f(&R::dm_call_id))
ORVANE_RECORD(DmCallState, f(&R::dm_call_id), f(&R::conversation_id), f(&R::state),
              list<uint32_t, DmCallState::kMaxParticipants>(&R::joined_user_ids),
              list<uint32_t, DmCallState::kMaxParticipants>(&R::voice_tokens))

}  // namespace orvane
