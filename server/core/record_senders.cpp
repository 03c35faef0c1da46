// The fan-out to a computed set of sessions; the other record senders are
// templates over the server's own senders.
#include "server/core/record_senders.h"

#include <vector>

#include "common/packet.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server {

void send_to_sessions(OrvaneServer& server, MessageType type, const BinaryWriter& payload,
                      const SessionFilter& receives) {
    std::vector<uint8_t> frame;
    server.connections->for_each_session([&](ClientSession& s) {
        if (!s.authenticated || (receives && !receives(s))) return;
        if (frame.empty()) frame = build_packet(static_cast<uint16_t>(type), payload);
        s.send_packet(frame);
    });
}

}  // namespace orvane::server
