// The fan-out to a computed set of sessions; the other record senders are
// templates over the server's own senders.
#include "server/core/record_senders.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "common/packet.h"
#include "server/core/interval_log.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/net/frame_reader.h"

namespace orvane::server {

namespace {
// One throttle for every refusal line frame_for prints, whatever the message type, so a flood of
// unsendable payloads yields at most one line per interval; the refusals skipped in between are
// counted and reported on the next line.
IntervalLog refused_log;  // main thread only, as the senders
}  // namespace

bool payload_fits(const BinaryWriter& payload) {
    return !payload.failed() && payload.size() <= FrameReader::MAX_PAYLOAD;
}

SharedFrame frame_for(MessageType type, const BinaryWriter& payload) {
    // A failed writer means a list count did not fit its prefix; it is read before the fit test so
    // the logged reason tells the two refusals apart.
    const bool wrapped = payload.failed();
    if (payload_fits(payload))
        return std::make_shared<const std::vector<uint8_t>>(build_packet(static_cast<uint16_t>(type), payload));
    uint64_t unlogged = 0;
    if (refused_log.due(now_ms(), unlogged))
        std::fprintf(stderr, "[Server] Refused to send a 0x%04X frame: %s; %llu more refused since the last line\n",
                     static_cast<unsigned>(type),
                     wrapped ? "a list count exceeds its type" : "the payload exceeds 16 MiB",
                     static_cast<unsigned long long>(unlogged));
    return nullptr;
}

bool send_to_sessions(OrvaneServer& server, MessageType type, const BinaryWriter& payload,
                      const SessionFilter& receives) {
    SharedFrame frame;
    bool refused = false;
    server.connections->for_each_session([&](ClientSession& s) {
        if (refused || !s.authenticated || (receives && !receives(s))) return;
        // The frame is built at the first session that passes the filter, so a fan-out that
        // reaches nobody serializes no frame and logs no refusal.
        if (!frame) frame = frame_for(type, payload);
        // A refusal stops the walk: every later session returns at the check above, and false
        // tells the caller that no session got the record.
        if (!frame) {
            refused = true;
            return;
        }
        s.send_packet(frame);
    });
    return !refused;
}

}  // namespace orvane::server
