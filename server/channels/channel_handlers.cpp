// Creating, changing and deleting channels; joining, leaving and taking a
// member out. Rights are checked here (the routes carry no mask); refusals of
// join and leave are silent, the others answer with their texts.
#include <algorithm>
#include <string>

#include "common/protocol/channel_records.h"
#include "common/protocol/moderation_records.h"
#include "common/utf8_cut.h"
#include "server/auth/account_store.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_list.h"
#include "server/channels/channel_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"

namespace orvane::server {
namespace {

constexpr std::size_t MAX_TOPIC_BYTES = 256;
// A topic of this one byte clears the topic (an empty one keeps it).
constexpr char CLEAR_TOPIC = '\x01';

// The topic to store: cut to its limit on a character boundary, or cleared.
std::string stored_topic(const std::string& requested) {
    if (requested.size() == 1 && requested[0] == CLEAR_TOPIC) return {};
    return std::string(utf8_prefix(requested, MAX_TOPIC_BYTES));
}

void audit_channel(OrvaneServer& server, const ClientSession& session, const char* action, uint32_t channel_id,
                   const std::string& target_name) {
    server.log_audit(session.user_id, session.username, action, "channel", channel_id, target_name, "");
}

}  // namespace

void OrvaneServer::handle_channel_create(ClientSession& session, BinaryReader& reader) {
    ChannelCreateRequest request;
    if (!deserialize(reader, request)) return;
    if (!auth::has_server_right(*this, session.user_id, CREATE_CHANNELS)) {
        reply(*this, session, MessageType::ChannelCreateResponse,
              ChannelCreateResponse{false, {}, "You don't have permission to create channels"});
        return;
    }
    // The name's refusal comes before the bucket's: a bad name costs no token.
    if (std::string error = channel_name_error(request.name); !error.empty()) {
        reply(*this, session, MessageType::ChannelCreateResponse, ChannelCreateResponse{false, {}, std::move(error)});
        return;
    }
    // Each creation sends the whole channel list to every session.
    if (!rate_limiter->allow(Rate::ChannelCreate, std::to_string(session.user_id))) {
        reply(*this, session, MessageType::ChannelCreateResponse,
              ChannelCreateResponse{false, {}, "Too many channel creations. Please wait."});
        return;
    }
    const ChannelManager::CreateResult made = channels->create_channel(
        request.name, static_cast<ChannelType>(request.type), session.user_id, request.encrypted);
    reply(*this, session, MessageType::ChannelCreateResponse,
          ChannelCreateResponse{made.success, made.channel, made.error});
    if (!made.success) return;

    const uint32_t id = made.channel.id;
    if (request.encrypted) {
        // The creator's row carries no key unless the creator is listed too;
        // ids without a key (and keys without an id) are ignored, and a
        // failed row does not undo the channel.
        (void)channels->add_channel_member(id, session.user_id);
        const std::size_t n = std::min(request.member_ids.size(), request.member_keys.size());
        for (std::size_t i = 0; i < n; ++i)
            (void)channels->add_channel_member_with_key(id, request.member_ids[i], request.member_keys[i],
                                                     session.user_id);
    }
    audit_channel(*this, session, "channel_create", id, request.name);
    channels::relist_channels(*this, [&session](const ClientSession& s) { return &s != &session; });
}

void OrvaneServer::handle_channel_update(ClientSession& session, BinaryReader& reader) {
    ChannelUpdateRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](bool ok, std::string message) {
        reply(*this, session, MessageType::ChannelUpdateResponse, ChannelUpdateResponse{ok, std::move(message)});
    };
    if (!auth::has_server_right(*this, session.user_id, MANAGE_CHANNELS))
        return answer(false, "You don't have permission to manage channels");
    if (!channels->channel_exists(request.channel_id)) return answer(false, "Channel does not exist");
    if (!request.name.empty()) {
        if (std::string error = channel_name_error(request.name); !error.empty()) return answer(false, error);
    }
    // Read as signed: negative keeps the current value.
    const int privacy = static_cast<int8_t>(request.is_private);
    const int32_t entry_sound = static_cast<int32_t>(request.entry_sound_id);
    const int32_t slow_mode = static_cast<int32_t>(request.slow_mode_sec);
    if (!channels->update_channel(request.channel_id, request.name, privacy))
        return answer(false, "Failed to update channel");
    // Later steps failing still counts as a success, as the name and privacy did change.
    if (entry_sound >= 0) (void)channels->set_entry_sound_id(request.channel_id, entry_sound);
    if (slow_mode >= 0) (void)channels->set_slow_mode_sec(request.channel_id, static_cast<uint32_t>(slow_mode));
    if (!request.topic.empty()) (void)channels->update_topic(request.channel_id, stored_topic(request.topic));

    answer(true, "");
    audit_channel(*this, session, "channel_update", request.channel_id, "");
    channels::relist_channels(*this);
}

// Other sessions learn of a deletion from their next list; a deleted id may
// stay in joined sets, as ids are never reused.
void OrvaneServer::handle_channel_delete(ClientSession& session, BinaryReader& reader) {
    ChannelDeleteRequest request;
    if (!deserialize(reader, request)) return;
    const uint32_t id = request.channel_id;
    auto answer = [&](bool ok, const char* message) {
        reply(*this, session, MessageType::ChannelDeleteResponse, ChannelDeleteResponse{ok, id, message});
    };
    if (!auth::has_server_right(*this, session.user_id, DELETE_CHANNELS))
        return answer(false, "You don't have permission to delete channels");
    if (!channels->delete_channel(id)) return answer(false, "Cannot delete this channel");
    audit_channel(*this, session, "channel_delete", id, "");
    answer(true, "");
}

void OrvaneServer::handle_channel_join(ClientSession& session, BinaryReader& reader) {
    ChannelJoin request;
    if (!deserialize(reader, request)) return;
    const uint32_t id = request.channel_id;
    if (!channels->channel_exists(id) || session.joined_channels.contains(id)) return;
    if (!rate_limiter->allow(Rate::Join, std::to_string(session.user_id))) return;
    // The visibility test: administrators enter private channels without a
    // membership row, but encrypted ones only as members, since joining
    // delivers the channel's ciphertext and its senders.
    if (!auth::sees_channel(*this, session.user_id, id)) return;
    channels->user_join(id, session.user_id);
    channels->session_join(session, id);
    to_channel(*this, id, MessageType::ChannelUserJoined, ChannelUserEvent{id, session.user_id, session.username});
}

void OrvaneServer::handle_channel_leave(ClientSession& session, BinaryReader& reader) {
    ChannelLeave request;
    if (!deserialize(reader, request)) return;
    const uint32_t id = request.channel_id;
    channels->user_leave(id, session.user_id);
    channels->session_leave(session, id);
    to_channel(*this, id, MessageType::ChannelUserLeft, ChannelUserEvent{id, session.user_id, session.username});
}

// The target keeps any membership row, so a member of a private channel may
// join again at once.
void OrvaneServer::handle_channel_remove_user(ClientSession& session, BinaryReader& reader) {
    ChannelRemoveUserRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](bool ok, const char* message) {
        reply(*this, session, MessageType::ChannelRemoveUserResponse, ChannelRemoveUserResponse{ok, message});
    };
    if (!auth::has_server_right(*this, session.user_id, REMOVE_FROM_CHANNEL))
        return answer(false, "You need the Remove from Channel permission");
    if (request.user_id == session.user_id) return answer(false, "You cannot remove yourself");
    if (!channels->channel_exists(request.channel_id)) return answer(false, "Channel not found");

    channels->user_leave(request.channel_id, request.user_id);
    if (ClientSession* target = channels::first_session_of(*this, request.user_id))
        channels->session_leave(*target, request.channel_id);
    const std::string name = accounts::username_of(*db, request.user_id);
    to_channel(*this, request.channel_id, MessageType::ChannelUserLeft,
               ChannelUserEvent{request.channel_id, request.user_id, name});
    answer(true, "");
    audit_channel(*this, session, "channel_remove_user", request.channel_id, name);
}

}  // namespace orvane::server
