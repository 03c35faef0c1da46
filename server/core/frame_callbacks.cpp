// The transport's three callbacks: greeting, frame and disconnect.
#include <cstdio>
#include <exception>

#include "common/packet.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "server/core/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/media/media_store.h"

namespace orvane::server {

void OrvaneServer::on_connect(ClientSession& session) {
    BinaryWriter w;
    serialize(w, ServerHello{static_cast<uint8_t>(PROTOCOL_VERSION), auth_salt});
    session.send_packet(build_packet(static_cast<uint16_t>(MessageType::ServerHello), w));
}

void OrvaneServer::on_frame(ClientSession& session, uint16_t type, uint16_t protocol,
                            const std::vector<uint8_t>& payload) {
    if (!session.version_checked) {
        session.version_checked = true;
        session.client_version = static_cast<uint8_t>(protocol & 0xFF);  // the high byte is not looked at
        if (session.client_version != PROTOCOL_VERSION) {
            std::printf("[Server] Session #%u: version mismatch (client=%u, server=%u), disconnecting\n", session.id,
                        static_cast<unsigned>(session.client_version), static_cast<unsigned>(PROTOCOL_VERSION));
            // VersionMismatch: server version, client version, text.
            BinaryWriter w;
            w.write_u8(static_cast<uint8_t>(PROTOCOL_VERSION));
            w.write_u8(session.client_version);
            w.write_string("Protocol version mismatch. Please update your client.");
            session.send_packet(build_packet(static_cast<uint16_t>(MessageType::VersionMismatch), w));
            connections->remove_session(session.id);
            return;
        }
    }
    // Dispatch through the route table comes with the request handlers; until
    // then a frame with the right version is dropped.
    (void)type;
    (void)payload;
}

void OrvaneServer::handle_disconnect(ClientSession& session) {
    std::printf("[Server] Session #%u disconnected", session.id);
    if (session.authenticated) std::printf(" (user: %s)", session.username.c_str());
    std::printf("\n");
    if (!session.authenticated) return;
    log_connection(session.user_id, session.username, session.ip(), "logout");
    media->cancel_uploads_for_user(session.user_id);
}

}  // namespace orvane::server
