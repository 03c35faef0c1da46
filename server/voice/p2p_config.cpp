// The peer-to-peer settings a client needs to set up direct links.
#include <string>
#include <string_view>

#include "common/protocol/message_type.h"
#include "common/protocol/p2p_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/voice/p2p_relay.h"

namespace orvane::server {
namespace {

constexpr size_t kMaxStunUrls = 8;

std::string_view trim_blanks(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The comma-separated list's "stun:" pieces, trimmed of blanks and tabs; at
// most kMaxStunUrls.
std::vector<std::string> stun_urls(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size() && out.size() < kMaxStunUrls) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view piece = trim_blanks(list.substr(start, end - start));
        if (piece.starts_with("stun:")) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

}  // namespace

// The STUN port, the address and the relay are offered only while the service
// answers on them; a client told of a silent port would wait on it for nothing.
void OrvaneServer::send_p2p_config(ClientSession& session) {
    P2pConfig cfg;
    cfg.enabled = config.p2p_enabled;
    cfg.rendezvous_available = config.p2p_enabled;
    if (config.p2p_enabled && p2p_relay && p2p_relay->answering_port() != 0) {
        cfg.external_address = config.p2p_external_address;
        cfg.stun_port = p2p_relay->answering_port();
        cfg.relay_available = p2p_relay->relay_answering();
    }
    if (config.p2p_enabled && config.p2p_public_stun_fallback) cfg.stun_urls = stun_urls(config.p2p_public_stun);
    reply(*this, session, MessageType::P2pConfig, cfg);
}

}  // namespace orvane::server
