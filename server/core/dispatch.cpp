// The road of a frame from the transport to its handler: the first-frame
// version check, the exception guard, the login gate with its per-address
// rate limits (the per-name login limit is the login handler's), the largest
// payload of each type (a larger frame is dropped before it is decoded), and
// the route table's approval and permission checks. The heartbeat is the
// core's own route.
#include <cstdio>
#include <exception>
#include <string>

#include "common/clock.h"
#include "common/packet.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/presence_records.h"
#include "server/auth/rights.h"
#include "server/net/connection_manager.h"
#include "server/net/visitor_limits.h"
#include "server/core/drop_session.h"
#include "server/core/interval_log.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {
bool admit_frame(void* session, uint16_t type, uint32_t length);
}  // namespace

void OrvaneServer::on_connect(ClientSession& session) {
    // The session owns its connection, so the pointer lives as long as the test.
    if (session.connection) session.connection->set_frame_admit(&admit_frame, &session);
    reply(*this, session, MessageType::ServerHello, ServerHello{static_cast<uint8_t>(PROTOCOL_VERSION), auth_salt});
}

void OrvaneServer::on_frame(ClientSession& session, uint16_t type, uint16_t protocol, std::span<const uint8_t> payload) {
    if (!session.version_checked) {
        session.version_checked = true;
        session.client_version = static_cast<uint8_t>(protocol & 0xFF);  // the high byte is not looked at
        if (session.client_version != PROTOCOL_VERSION) {
            std::printf("[Server] Session #%u: version mismatch (client=%u, server=%u), disconnecting\n", session.id,
                        static_cast<unsigned>(session.client_version), static_cast<unsigned>(PROTOCOL_VERSION));
            reply(*this, session, MessageType::VersionMismatch,
                  VersionMismatch{static_cast<uint8_t>(PROTOCOL_VERSION), session.client_version,
                                  "Protocol version mismatch. Please update your client."});
            // Never logged in: no disconnect handling. The reap flushes the notice.
            connections->remove_session(session.id);
            return;
        }
    }
    try {
        dispatch_message(session, static_cast<MessageType>(type), payload);
    } catch (const std::exception& e) {
        char type_hex[8];
        std::snprintf(type_hex, sizeof type_hex, "0x%04X", static_cast<unsigned>(type));
        drop_session(*this, session, std::string("exception handling message ") + type_hex + ": " + e.what());
    }
}

namespace {

// Largest payloads of the types dispatch handles itself (the status probe is
// empty; the others follow the visitor bounds' record layouts).
constexpr size_t kStatusProbeMax = 256;

size_t prelogin_max_payload(MessageType type) {
    switch (type) {
        case MessageType::ServerStatusRequest: return kStatusProbeMax;
        case MessageType::AuthLoginRequest: return LOGIN_REQUEST_MAX;
        case MessageType::AuthRegisterRequest: return REGISTER_REQUEST_MAX;
        case MessageType::Auth2faVerify: return SECOND_FACTOR_MAX;
        default: return 0;  // not one of them
    }
}

// Oversized frames of every session share one log line per interval. Main thread only.
IntervalLog oversized_log;

// False (and the frame is dropped, the session kept) when `size` exceeds `max`.
bool within_bound(const ClientSession& session, MessageType type, size_t size, size_t max) {
    if (size <= max) return true;
    uint64_t unlogged = 0;
    if (oversized_log.due(now_ms(), unlogged))
        std::fprintf(stderr,
                     "[Server] Session #%u: dropped a 0x%04X frame of %zu bytes (largest accepted %zu); "
                     "%llu more dropped since the last line\n",
                     session.id, static_cast<unsigned>(type), size, max, static_cast<unsigned long long>(unlogged));
    return false;
}

// The same bounds, asked at a frame's header so that a frame far over its
// type's bound is skipped as it arrives instead of being read whole: a 15 MiB
// frame copied and freed in one pass stalled everyone's round trip. Types
// with no bound of their own are left to dispatch.
bool admit_frame(void* ctx, uint16_t type, uint32_t length) {
    const ClientSession& session = *static_cast<const ClientSession*>(ctx);
    const auto t = static_cast<MessageType>(type);
    size_t max = prelogin_max_payload(t);
    if (max == 0 && session.authenticated) {
        const auto& table = OrvaneServer::routes();
        if (const auto it = table.find(t); it != table.end()) max = it->second.max_payload;
    }
    return max == 0 || within_bound(session, t, length, max);
}

void send_login_refusal(OrvaneServer& server, ClientSession& session, const char* error) {
    AuthLoginResponse r;
    r.error = error;
    reply(server, session, MessageType::AuthLoginResponse, r);
}

}  // namespace

void OrvaneServer::dispatch_message(ClientSession& session, MessageType type, std::span<const uint8_t> payload) {
    if (const size_t max = prelogin_max_payload(type); max != 0 && !within_bound(session, type, payload.size(), max))
        return;
    BinaryReader reader(payload.data(), payload.size());
    const bool status_probe = type == MessageType::ServerStatusRequest;
    if (status_probe) {
        if (rate_limiter->allow(Rate::StatusProbe, session.ip())) handle_server_status(session);
        return;
    }

    if (!session.authenticated) {
        switch (type) {
            case MessageType::AuthLoginRequest: {
                if (!rate_limiter->allow(Rate::Login, session.ip())) {
                    send_login_refusal(*this, session, "Too many login attempts. Please wait.");
                    return;
                }
                // The per-name limit depends on the name's failures: the handler asks it.
                handle_auth_login(session, reader);
                return;
            }
            case MessageType::AuthRegisterRequest: {
                if (rate_limiter->allow(Rate::Register, session.ip())) {
                    handle_auth_register(session, reader);
                    return;
                }
                reply(*this, session, MessageType::AuthRegisterResponse,
                      AuthRegisterResponse{false, "Too many registration attempts. Please wait.", false});
                return;
            }
            case MessageType::Auth2faVerify:
                handle_2fa_verify(session, reader);  // keeps its own count of wrong codes
                return;
            default:
                // Logged once per session so that a peer cannot flood the log.
                if (session.unauthenticated_dropped++ == 0)
                    std::fprintf(stderr, "[Server] Unauthenticated message from session #%u\n", session.id);
                return;
        }
    }

    if (type == MessageType::AuthLoginRequest || type == MessageType::AuthRegisterRequest ||
        type == MessageType::Auth2faVerify)
        return;

    const auto& table = routes();
    const auto it = table.find(type);
    if (it == table.end()) {
        if (session.unknown_type_dropped++ == 0)
            std::fprintf(stderr, "[Server] Unknown message type 0x%04X from session #%u\n",
                         static_cast<unsigned>(type), session.id);
        return;
    }
    if (!within_bound(session, type, payload.size(), it->second.max_payload)) return;
    if (route_allows(session, it->second)) it->second.handler(*this, session, reader);
}

bool OrvaneServer::route_allows(const ClientSession& session, const Route& route) {
    if (route.allowed_before_approval != 1 && session.pending_approval) return false;
    return route.permission_mask == 0 || auth::has_server_right(*this, session.user_id, route.permission_mask);
}

void OrvaneServer::handle_heartbeat(ClientSession& session, BinaryReader& reader) {
    HeartbeatPing ping;
    if (!deserialize(reader, ping)) return;
    session.last_heartbeat = now_ms();
    reply(*this, session, MessageType::HeartbeatPong, HeartbeatPong{ping.client_time, now_ms()});
}

}  // namespace orvane::server
