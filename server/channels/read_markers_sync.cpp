// Read positions sent at session start.
#include "common/protocol/channel_records.h"
#include "common/protocol/message_type.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

// Least form until the message store keeps read markers: no channel listed.
void OrvaneServer::send_channel_read_markers_sync(ClientSession& session) {
    reply(*this, session, MessageType::ChannelReadMarkersSync, ChannelReadMarkersSync{});
}

}  // namespace orvane::server
