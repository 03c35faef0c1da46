// The peer-to-peer settings a client needs to set up direct links.
#include "common/protocol/message_type.h"
#include "common/protocol/p2p_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

// Least form until the STUN/TURN service reports its state: the configured
// values, public STUN fallback included.
void OrvaneServer::send_p2p_config(ClientSession& session) {
    P2pConfig cfg;
    cfg.enabled = config.p2p_enabled;
    cfg.external_address = config.p2p_external_address;
    if (config.p2p_port > 0) cfg.stun_port = static_cast<uint16_t>(config.p2p_port);
    else if (config.p2p_port == -1) cfg.stun_port = static_cast<uint16_t>(config.tcp_port + 2);
    cfg.relay_available = config.p2p_relay;
    if (config.p2p_public_stun_fallback) {
        size_t start = 0;
        const std::string& list = config.p2p_public_stun;
        while (start <= list.size() && cfg.stun_urls.size() < 8) {
            size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            std::string url = list.substr(start, end - start);
            if (url.starts_with("stun:")) cfg.stun_urls.push_back(std::move(url));
            start = end + 1;
        }
    }
    reply(*this, session, MessageType::P2pConfig, cfg);
}

}  // namespace orvane::server
