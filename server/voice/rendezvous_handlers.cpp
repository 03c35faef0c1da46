// Rendezvous mailbox frames: each RendezvousFrame carries one hub frame. A
// session becomes a hub connection with its first frame; a closed connection
// leaves the session open, and its next frame opens it again.
#include <cstdio>

#include "common/clock.h"
#include "common/protocol/p2p_records.h"
#include "common/rendezvous_hub.h"
#include "server/core/interval_log.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server {
namespace {

IntervalLog closed_log;  // main thread only, as the hub

// Frames to sessions that have gone meanwhile are dropped.
void deliver(OrvaneServer& server, rendezvous::Hub::Result& result) {
    for (rendezvous::Hub::Out& out : result.out) {
        ClientSession* target = server.connections->get_session(static_cast<uint32_t>(out.connection));
        if (target != nullptr)
            reply(server, *target, MessageType::RendezvousFrame, RendezvousFrame{std::move(out.bytes)});
    }
}

}  // namespace

void OrvaneServer::handle_rendezvous_frame(ClientSession& session, BinaryReader& reader) {
    RendezvousFrame request;
    if (!deserialize(reader, request) || request.frame.empty() || !config.p2p_enabled) return;
    if (!rendezvous_hub) rendezvous_hub = std::make_unique<rendezvous::Hub>();
    if (rendezvous_sessions.insert(session.id).second) {
        rendezvous::Hub::Result opened = rendezvous_hub->open(session.id);
        deliver(*this, opened);
        // Refused (full): nothing of this frame runs.
        if (opened.close) return rendezvous_session_gone(session.id);
    }
    rendezvous::Hub::Result result =
        rendezvous_hub->message(session.id, request.frame.data(), request.frame.size(), now_ms());
    deliver(*this, result);
    if (!result.close) return;
    uint64_t unlogged = 0;
    if (closed_log.due(steady_ms(), unlogged))
        std::printf("[P2P] Rendezvous connection of session #%u closed: not a rendezvous frame (%llu more unlogged)\n",
                    session.id, static_cast<unsigned long long>(unlogged));
    rendezvous_session_gone(session.id);
}

void OrvaneServer::rendezvous_session_gone(uint32_t session_id) {
    if (!rendezvous_hub || rendezvous_sessions.erase(session_id) == 0) return;
    rendezvous_hub->close(session_id);
}

}  // namespace orvane::server
