/*
 * Queues frames for a client and formats its address. Both send_packet forms drop the frame unless
 * a connection exists, is open and has not failed.
 */
#include "server/net/client_session.h"

#include "common/socket_util.h"

namespace orvane::server {

void ClientSession::send_packet(const uint8_t* data, size_t len) {
    if (!connection || !connection->is_open() || connection->failed()) return;
    connection->queue_send(data, len);
}

void ClientSession::send_packet(const SharedFrame& frame) {
    if (!connection || !connection->is_open() || connection->failed()) return;
    connection->queue_send(frame);
}

std::string ClientSession::ip() const { return ipv4_to_string(address.sin_addr.s_addr); }

}  // namespace orvane::server
