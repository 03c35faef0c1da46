// Direct-message reactions and read receipts. Requests about a conversation
// the caller is not in are ignored without an answer, as are reactions past
// the member's reaction bucket or a message's distinct emoji.
#include <string>

#include "common/clock.h"
#include "common/protocol/dm_records.h"
#include "common/reaction_emojis.h"
#include "server/auth/auth_manager.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/social/dm_relay.h"
#include "server/social/dm_senders.h"

namespace orvane::server {
namespace {

// Only exactly "0" turns a member's receipts off.
constexpr const char* kReceiptsKey = "dm_read_receipts";

// Every participant, the reacting session included, hears of it whether or
// not a row changed, so all devices end in the same state.
void broadcast_reaction(OrvaneServer& server, const ClientSession& session, uint64_t conversation_id,
                        uint64_t message_id, const std::string& emoji_id, bool added) {
    const DmReactionBroadcast b{conversation_id, message_id, emoji_id, session.user_id, session.username,
                                static_cast<uint8_t>(added ? 1 : 0)};
    social::to_participants(server, conversation_id, MessageType::DmReactionBroadcast, b);
}

}  // namespace

void OrvaneServer::handle_dm_reaction_add(ClientSession& session, BinaryReader& reader) {
    DmReactionAdd request;
    if (!deserialize(reader, request)) return;
    if (!rate_limiter->allow(Rate::Reaction, std::to_string(session.user_id))) return;
    if (!dm_relay->is_participant(request.conversation_id, session.user_id)) return;
    if (!is_reaction_emoji_id(request.emoji_id)) return;
    if (!dm_relay->emoji_fits(request.message_id, request.emoji_id)) return;
    if (!dm_relay->add_reaction(request.conversation_id, request.message_id, session.user_id, request.emoji_id,
                                now_ms()))
        return;
    broadcast_reaction(*this, session, request.conversation_id, request.message_id, request.emoji_id, true);
}

// The emoji is not examined: whatever was stored can be taken back.
void OrvaneServer::handle_dm_reaction_remove(ClientSession& session, BinaryReader& reader) {
    DmReactionRemove request;
    if (!deserialize(reader, request)) return;
    if (!rate_limiter->allow(Rate::Reaction, std::to_string(session.user_id))) return;
    if (!dm_relay->is_participant(request.conversation_id, session.user_id)) return;
    if (!dm_relay->remove_reaction(request.message_id, session.user_id, request.emoji_id)) return;
    broadcast_reaction(*this, session, request.conversation_id, request.message_id, request.emoji_id, false);
}

// The id sent is the one requested, even when an older one leaves the stored
// position as it was; the receipt goes out even when it could not be stored.
void OrvaneServer::handle_dm_read_receipt(ClientSession& session, BinaryReader& reader) {
    DmReadReceipt request;
    if (!deserialize(reader, request)) return;
    if (!dm_relay->is_participant(request.conversation_id, session.user_id)) return;
    if (auth->get_user_setting(session.user_id, kReceiptsKey, "1") == "0") return;
    (void)dm_relay->record_read_position(request.conversation_id, session.user_id, request.message_id);
    const DmReadReceiptSync sync{request.conversation_id, session.user_id, request.message_id};
    for (uint32_t participant : dm_relay->get_participants(request.conversation_id)) {
        if (participant == session.user_id)
            to_user_except(*this, participant, &session, MessageType::DmReadReceiptSync, sync);
        else
            to_user(*this, participant, MessageType::DmReadReceiptSync, sync);
    }
}

}  // namespace orvane::server
