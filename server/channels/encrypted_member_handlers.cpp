// Members of an end-to-end encrypted channel after its creation: the creator
// adds one with the channel key wrapped for that member, and members ask who
// holds a key. The server never sees the channel key itself.
#include "common/protocol/channel_records.h"
#include "common/protocol/member_admin_records.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_list.h"
#include "server/channels/channel_manager.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

// Only the creator adds, administrators included: the creator holds the key to
// wrap. Adding a user again replaces the key and the time.
void OrvaneServer::handle_encrypted_channel_add_member(ClientSession& session, BinaryReader& reader) {
    EncryptedChannelAddMember request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](bool ok, const char* message) {
        reply(*this, session, MessageType::EncryptedChannelAddMemberResponse,
              EncryptedChannelAddMemberResponse{ok, message});
    };
    const uint32_t creator = channels->get_creator_id(request.channel_id);
    if (creator == 0 || creator != session.user_id) return answer(false, "Only the channel creator can add members");
    if (!channels->is_encrypted(request.channel_id)) return answer(false, "Channel is not encrypted");
    // An unknown user fails on the table's foreign key.
    const bool added =
        channels->add_channel_member_with_key(request.channel_id, request.user_id, request.wrapped_key, session.user_id);
    answer(added, added ? "" : "Failed to add member");
    if (!added) return;
    if (ClientSession* target = channels::first_session_of(*this, request.user_id)) handle_channel_list(*target);
}

// Every refusal is silent: members only, administrators no exception.
void OrvaneServer::handle_enc_channel_members(ClientSession& session, BinaryReader& reader) {
    EncChannelMembersRequest request;
    if (!deserialize(reader, request)) return;
    const uint32_t id = request.channel_id;
    if (!channels->is_encrypted(id) || !channels->is_channel_member(id, session.user_id)) return;
    auto holders = channels->key_holders(id);
    if (!holders) return;
    reply(*this, session, MessageType::EncChannelMembersResponse, EncChannelMembersResponse{id, std::move(*holders)});
}

}  // namespace orvane::server
