/*
 * A move into a voice channel takes two calls, in this order. take_voice_place updates the session
 * and the relay's table. announce_voice_place then finds members through voice_channel_id, so the
 * new value must already be set.
 */
#include "server/voice/voice_place.h"

#include "common/crypto/random.h"
#include "server/core/orvane_server.h"
#include "server/net/client_session.h"
#include "server/voice/voice_keys.h"
#include "server/voice/voice_router.h"

namespace orvane::server::voice {

uint32_t take_voice_place(OrvaneServer& server, ClientSession& session, uint32_t channel_id) {
    const uint32_t previous = session.voice_channel_id;
    // The old token leaves before a new one is made, so the session never has two registered
    // tokens.
    if (!session.voice_token.is_zero()) server.voice->remove_participant(session.voice_token);
    session.voice_channel_id = channel_id;
    session.voice_token = crypto::generate_session_token();
    // The relay starts on the first join; passing server.running lets a server shutdown end its
    // loop too.
    if (!server.voice->is_running()) server.voice->start(server.running);
    server.voice->add_participant(session.voice_token, session.user_id, channel_id, session.ip_u32());
    return previous;
}

void announce_voice_place(OrvaneServer& server, uint32_t channel_id, uint32_t previous_channel_id) {
    ensure_and_distribute_channel_voice_key(server, channel_id);
    // Example: moving from 5 to 7 sends 7's key, rotates 5, then lists 7 and 5; joining 7 from 0,
    // or rejoining 7, sends 7's key and only 7's list.
    if (previous_channel_id != 0 && previous_channel_id != channel_id) {
        rotate_and_distribute_channel_voice_key(server, previous_channel_id);
        server.broadcast_voice_user_list(channel_id);
        server.broadcast_voice_user_list(previous_channel_id);
        return;
    }
    server.broadcast_voice_user_list(channel_id);
}

uint16_t voice_port(const OrvaneServer& server) {
    return server.voice->has_socket() ? server.voice->port() : server.config.udp_port;
}

}  // namespace orvane::server::voice
