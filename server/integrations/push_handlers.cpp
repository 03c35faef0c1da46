// Push-device registration: members' phones register and drop the tokens a
// push relay would address (push_device_store.h).
#include <algorithm>
#include <cctype>

#include "common/clock.h"
#include "common/protocol/auth_records.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/integrations/push_device_store.h"
#include "server/net/client_session.h"

namespace orvane::server {

namespace {

// A token longer than this many bytes is refused before its characters are scanned.
constexpr size_t DEVICE_TOKEN_MAX_BYTES = 256;

// The refusal text, or "" when the request may be stored.
const char* registration_refusal(const ServerConfig& config, const PushDeviceRegister& r) {
    if (!config.push_enabled) return "push not enabled on this server";
    // The checks run in a fixed order, and the order decides which text the client gets: with push
    // off, that refusal wins even over empty fields.
    if (r.device_token.empty() || r.device_token.size() > DEVICE_TOKEN_MAX_BYTES || r.platform.empty() ||
        r.env.empty() || r.bundle_id.empty())
        return "invalid registration fields";
    // Every byte must be 0-9, a-f or A-F. The cast to unsigned char keeps isxdigit defined for
    // bytes above 127.
    const bool hex = std::all_of(r.device_token.begin(), r.device_token.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (!hex) return "device_token must be hex";
    return "";
}

}  // namespace

// Validates, rate-limits and then stores, and always answers with one ack that carries success and
// the refusal text. Only a request that fails to deserialize gets no reply.
void OrvaneServer::handle_push_device_register(ClientSession& session, BinaryReader& reader) {
    PushDeviceRegister request;
    if (!deserialize(reader, request)) return;
    std::string refusal = registration_refusal(config, request);
    // A phone registers at each login; a faster caller only grows writes.
    if (refusal.empty() && !rate_limiter->allow(Rate::Profile, "push:" + std::to_string(session.user_id)))
        refusal = "Too many registrations. Please wait and try again.";
    // The database is written only after validation and the rate limit have both passed. Each
    // store failure maps to its own refusal text.
    if (refusal.empty()) {
        switch (push::upsert_device(*db, session.user_id, request.device_token, request.platform, request.env,
                                    request.bundle_id, now_ms())) {
            case push::UpsertResult::Stored: break;
            case push::UpsertResult::PrepareFailed: refusal = "db prepare failed"; break;
            case push::UpsertResult::UpsertFailed: refusal = "db upsert failed"; break;
        }
    }
    reply(*this, session, MessageType::PushDeviceRegisterAck, PushDeviceRegisterAck{refusal.empty(), refusal});
}

// Sends no answer in any case. An undecodable request or an empty token is dropped, and the delete
// only reaches the session user's own row.
void OrvaneServer::handle_push_device_unregister(ClientSession& session, BinaryReader& reader) {
    PushDeviceUnregister request;
    if (!deserialize(reader, request) || request.device_token.empty()) return;
    push::remove_device(*db, session.user_id, request.device_token);
}

}  // namespace orvane::server
