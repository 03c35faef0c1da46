// The record senders: every reply, notice and broadcast goes through these.
// Each serializes its record once and hands the bytes to the server's senders,
// which frame them once for all receivers. Main thread only, except where the
// caller holds what the server's senders ask for.
//
// A payload that is no record (a list count did not fit its prefix) or that
// exceeds the 16 MiB frame limit is sent to nobody: the sender logs why. A
// caller that may build such a list asks payload_fits first (or uses the
// server's senders, which return false) and pages it instead.
#pragma once

#include <cstdint>
#include <functional>

#include "common/binary_writer.h"
#include "common/protocol/message_type.h"
#include "common/protocol/shared_records.h"
#include "server/core/orvane_server.h"
#include "server/net/tcp_connection.h"

namespace orvane::server {

// The record's wire bytes (a record declares its serialize next to it).
template <class R>
BinaryWriter payload_of(const R& record) {
    BinaryWriter w;
    serialize(w, record);
    return w;
}

// The payload is a record (no count wrapped) and fits one frame.
bool payload_fits(const BinaryWriter& payload);

// The frame of `payload`, built once for every receiver; null when it must
// not be sent (see above; the line is logged once per interval).
SharedFrame frame_for(MessageType type, const BinaryWriter& payload);

// To one session, even a closing one (a last notice leaves with its flush).
template <class R>
void reply(OrvaneServer& server, ClientSession& session, MessageType type, const R& record) {
    server.send_to(session, type, payload_of(record));
}

// A ServerNotice text to one session.
inline void notice(OrvaneServer& server, ClientSession& session, const std::string& text) {
    reply(server, session, MessageType::ServerNotice, ServerNotice{text});
}

// To every open, logged-in session of the user.
template <class R>
void to_user(OrvaneServer& server, uint32_t user_id, MessageType type, const R& record) {
    server.send_to_user(user_id, type, payload_of(record));
}

// As to_user, leaving out the session `skip` (the requester's own device).
template <class R>
void to_user_except(OrvaneServer& server, uint32_t user_id, const ClientSession* skip, MessageType type,
                    const R& record) {
    server.send_to_user_except_session(user_id, skip, type, payload_of(record));
}

// To every open, logged-in session that joined the channel, except sessions
// of `exclude_user` (0 = none).
template <class R>
void to_channel(OrvaneServer& server, uint32_t channel_id, MessageType type, const R& record,
                uint32_t exclude_user = 0) {
    server.broadcast_to_channel(channel_id, type, payload_of(record), exclude_user);
}

// Which open, logged-in sessions a fan-out reaches.
using SessionFilter = std::function<bool(const ClientSession&)>;

// Frames `payload` once and queues it on every open, logged-in session that
// `receives` accepts (every one when empty), in table order.
bool send_to_sessions(OrvaneServer& server, MessageType type, const BinaryWriter& payload,
                      const SessionFilter& receives = {});

// To every open, logged-in session that `receives` accepts (all when empty).
template <class R>
void to_sessions(OrvaneServer& server, MessageType type, const R& record, const SessionFilter& receives = {}) {
    send_to_sessions(server, type, payload_of(record), receives);
}

}  // namespace orvane::server
