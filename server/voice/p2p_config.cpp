// The peer-to-peer settings a client needs to set up direct links.
#include "common/protocol/message_type.h"
#include "common/protocol/p2p_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/voice/p2p_relay.h"

namespace orvane::server {

// The STUN port and the relay are offered only while the service answers on
// them; a client told of a silent port would wait on it for nothing.
void OrvaneServer::send_p2p_config(ClientSession& session) {
    P2pConfig cfg;
    cfg.enabled = config.p2p_enabled;
    cfg.external_address = config.p2p_external_address;
    cfg.stun_port = p2p_relay ? p2p_relay->answering_port() : 0;
    cfg.relay_available = p2p_relay && p2p_relay->relay_answering();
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
