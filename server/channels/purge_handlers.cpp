// The channel purge request: a holder of the purge permission empties one
// channel's history for good.
#include <cstdio>
#include <string>

#include "common/protocol/channel_records.h"
#include "common/protocol/moderation_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/db/pass_transaction.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

void OrvaneServer::handle_channel_purge(ClientSession& session, BinaryReader& reader) {
    ChannelPurgeRequest request;
    if (!deserialize(reader, request)) return;
    auto refuse = [&](const char* why) {
        reply(*this, session, MessageType::ChannelPurgeResponse, ChannelPurgeResponse{false, 0, why});
    };
    // The role mask alone decides: overrides and membership play no part.
    if (!auth::has_server_right(*this, session.user_id, PURGE_HISTORY))
        return refuse("You need the Purge History permission");
    if (!channels->channel_exists(request.channel_id)) return refuse("Channel not found");

    const std::optional<uint32_t> purged = messages->purge_channel(request.channel_id);
    if (!purged) return refuse("Database error");
    reply(*this, session, MessageType::ChannelPurgeResponse, ChannelPurgeResponse{true, *purged, ""});
    // An empty page tells every member's view to drop what it shows.
    to_channel(*this, request.channel_id, MessageType::TextMessageHistoryResponse,
               TextMessageHistoryResponse{request.channel_id, {}});
    log_audit(session.user_id, session.username, "channel_purge", "channel", request.channel_id, "",
              std::to_string(*purged) + " messages deleted");
    after_commit(*db, [user = session.user_id, count = *purged, channel = request.channel_id] {
        std::printf("[Admin] User %u purged %u messages from channel %u\n", user, count, channel);
    });
}

}  // namespace orvane::server
