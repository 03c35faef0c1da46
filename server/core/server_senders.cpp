// The senders every handler answers through, and the small shared queries.
// A record is framed once per call, whatever the number of receivers, and a
// large frame is shared by their write queues rather than copied into each.
#include <array>

#include "common/packet.h"
#include "common/protocol/moderation_records.h"
#include "server/auth/role_manager.h"
#include "server/net/connection_manager.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/voice/voice_router.h"

namespace orvane::server {

namespace {

// A copy of a user's session ids: up to 8 without allocating, more spill.
class SessionIdList {
public:
    // A null list, meaning the user has no sessions, leaves count_ at 0, so iteration yields
    // nothing. For example, 3 ids are copied into inline_, while 9 ids are copied into spill_.
    explicit SessionIdList(const std::vector<uint32_t>* ids) {
        if (!ids) return;
        count_ = ids->size();
        if (count_ <= inline_.size()) std::copy(ids->begin(), ids->end(), inline_.begin());
        else spill_ = *ids;
    }
    // spill_ is non-empty only when count_ exceeds 8. Otherwise, including when count_ is 0, the
    // inline array is used.
    const uint32_t* begin() const { return spill_.empty() ? inline_.data() : spill_.data(); }
    const uint32_t* end() const { return begin() + count_; }

private:
    std::array<uint32_t, 8> inline_{};
    std::vector<uint32_t> spill_;
    size_t count_ = 0;
};

}  // namespace

// Returns false only when framing fails, in which case nothing is queued.
bool OrvaneServer::send_to(ClientSession& session, MessageType type, const BinaryWriter& payload) {
    const SharedFrame frame = frame_for(type, payload);
    if (!frame) return false;
    session.send_packet(frame);
    return true;
}

bool OrvaneServer::send_to_user(uint32_t user_id, MessageType type, const BinaryWriter& payload) {
    return send_to_user_except_session(user_id, nullptr, type, payload);
}

// The frame is built lazily: a user with no qualifying session costs no framing, and the call
// still returns true. A session listed under this user but unauthenticated, or now holding another
// user_id, is skipped.
bool OrvaneServer::send_to_user_except_session(uint32_t user_id, const ClientSession* skip, MessageType type,
                                               const BinaryWriter& payload) {
    // Copied first: a session removed while queuing is then simply not found.
    const SessionIdList ids(connections->find_user_sessions(user_id));
    SharedFrame frame;
    for (uint32_t id : ids) {
        ClientSession* s = connections->get_session(id);
        if (!s || s == skip || !s->authenticated || s->user_id != user_id) continue;
        if (!frame) frame = frame_for(type, payload);
        // Framing happens only before the first send, so a false return means no session was sent
        // anything.
        if (!frame) return false;
        s->send_packet(frame);
    }
    return true;
}

// An exclude_user of 0 excludes nobody. The frame is built before the walk, even when no session
// has joined the channel.
bool OrvaneServer::broadcast_to_channel(uint32_t channel_id, MessageType type, const BinaryWriter& payload,
                                        uint32_t exclude_user) {
    const SharedFrame frame = frame_for(type, payload);
    if (!frame) return false;
    connections->for_each_session([&](ClientSession& s) {
        if (!s.authenticated || (exclude_user != 0 && s.user_id == exclude_user)) return;
        if (s.joined_channels.contains(channel_id)) s.send_packet(frame);
    });
    return true;
}

namespace {
// Collects the user's permissions, roles and mute state into one record. mute_expires_at is
// widened to the record's unsigned 64-bit field.
MyPermissions permissions_of(RoleManager& roles, uint32_t user_id, bool owner) {
    MyPermissions p;
    p.permissions = roles.get_user_permissions(user_id);
    p.role_ids = roles.get_user_roles(user_id);
    p.is_owner = owner;
    p.text_muted = roles.is_text_muted(user_id);
    p.voice_muted = roles.is_voice_muted(user_id);
    p.mute_expires_at = static_cast<uint64_t>(roles.mute_expires_at(user_id));
    return p;
}
}  // namespace

void OrvaneServer::send_my_permissions(ClientSession& session) {
    reply(*this, session, MessageType::MyPermissions,
          permissions_of(*roles, session.user_id, is_owner(session.user_id)));
}

void OrvaneServer::send_permissions_to_user(uint32_t user_id) {
    to_user(*this, user_id, MessageType::MyPermissions, permissions_of(*roles, user_id, is_owner(user_id)));
}

// Returns true when the user has no session list, or when none of the listed sessions is
// authenticated as this user. Nothing is queued during the loop, so the list is read in place
// instead of copied.
bool OrvaneServer::is_user_offline(uint32_t user_id) {
    const std::vector<uint32_t>* ids = connections->find_user_sessions(user_id);
    if (ids == nullptr) return true;
    for (uint32_t id : *ids) {
        const ClientSession* s = connections->get_session(id);
        if (s != nullptr && s->authenticated && s->user_id == user_id) return false;
    }
    return true;
}

// Blocks this thread in the voice router's loop, which is given the server's running flag.
void OrvaneServer::voice_loop() { voice->run(running); }

}  // namespace orvane::server
