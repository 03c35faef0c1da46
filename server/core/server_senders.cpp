#include "common/packet.h"
#include "server/core/connection_manager.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::broadcast_to_channel(uint32_t channel_id, uint16_t type, const BinaryWriter& payload,
                                        uint32_t exclude_user) {
    const std::vector<uint8_t> frame = build_packet(type, payload);
    for (ClientSession* s : connections->get_all_sessions()) {
        if (!s->authenticated || (exclude_user != 0 && s->user_id == exclude_user)) continue;
        if (s->joined_channels.contains(channel_id)) s->send_packet(frame);
    }
}

}  // namespace orvane::server
