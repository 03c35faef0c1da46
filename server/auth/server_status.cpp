// What this server offers (sent at session start) and the status probe,
// answered before and after login.
#include "server/auth/server_status.h"

#include "common/packet.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/server_settings_records.h"
#include "common/utf8_cut.h"
#include "server/admin/settings_store.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/integrations/push_provider.h"

namespace orvane::server {

uint32_t server_capability_bits(const PushProvider* push) {
    // A null provider, or one that cannot reach the relay, gives 0.
    return push != nullptr && push->reaches_relay() ? CAPABILITY_RELAY_PUSH : 0;
}

std::string status_motd(const std::string& motd) {
    // A motd of exactly 100 bytes is returned whole. A 150-byte one is cut to at most 100 bytes at
    // a character boundary and then gets "...", so the result can reach 103 bytes.
    if (motd.size() <= STATUS_MOTD_MAX_BYTES) return motd;
    return std::string(utf8_prefix(motd, STATUS_MOTD_MAX_BYTES)) + "...";
}

void OrvaneServer::send_server_capabilities(ClientSession& session) {
    ServerCapabilities caps;
    caps.capabilities = server_capability_bits(push.get());
    // The bundle id is sent only when the relay bit is set.
    if (caps.capabilities & CAPABILITY_RELAY_PUSH) caps.push_bundle_id = config.push_bundle_id;
    reply(*this, session, MessageType::ServerCapabilities, caps);
}

void OrvaneServer::handle_server_status(ClientSession& session) {
    ServerStatusResponse status;
    status.server_name = config.server_name;
    status.fingerprint = config.server_fingerprint;
    // Only authenticated sessions are counted, so probes from clients that are not logged in do
    // not raise online_count.
    for (ClientSession* s : connections->get_all_sessions()) {
        if (s->authenticated) ++status.online_count;
    }
    status.max_users = static_cast<uint32_t>(config.max_users);
    status.protocol_version = static_cast<uint8_t>(PROTOCOL_VERSION);
    // With no stored motd the field keeps its default.
    if (auto motd = admin::setting(*db, "motd")) status.motd = status_motd(*motd);
    reply(*this, session, MessageType::ServerStatusResponse, status);
}

}  // namespace orvane::server
