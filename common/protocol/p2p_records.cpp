/*
 * Gives the flair, peer-to-peer signalling, TURN credential and rendezvous records their wire
 * layouts, one ORVANE_RECORD list each in wire order, and each list drives the generated writer,
 * reader and sample filler. UserFlair's fixed params array goes through a custom descriptor made
 * of the three helpers below, which must agree. P2pConfig reads as complete when no byte follows
 * stun_urls.
 */
#include "common/protocol/p2p_records.h"

namespace orvane {

namespace {

using wire::Step;

// Five u32 back to back, no count.
void write_params(BinaryWriter& w, const UserFlair& r) {
    for (uint32_t v : r.params) w.write_u32(v);
}

// Stops at the first failed read; params read before it keep their new values.
Step read_params(BinaryReader& rd, UserFlair& r) {
    for (uint32_t& v : r.params)
        if (!wire::get(rd, v)) return Step::Fail;
    return Step::Next;
}

void fill_params(UserFlair& r, wire::SampleGen& g) {
    for (uint32_t& v : r.params) wire::sample(v, g);
}

}  // namespace

// The params sit between style_b and emoji_a. A custom descriptor has no min_size, so its 20 bytes
// add nothing to UserFlair's least wire size.
ORVANE_RECORD(UserFlair, f(&R::user_id), f(&R::style_a), f(&R::value_a), f(&R::value_b), f(&R::style_b),
              Custom<R>{write_params, read_params, fill_params}, f(&R::emoji_a), f(&R::emoji_b))

ORVANE_RECORD(UserFlairSetResponse, f(&R::success), f(&R::message))

ORVANE_RECORD(UserFlairRequest, f(&R::user_ids))

ORVANE_RECORD(UserFlairList, f(&R::flairs))

ORVANE_RECORD(P2pConfig, f(&R::enabled), f(&R::external_address), f(&R::stun_port), f(&R::relay_available),
              list<uint16_t, 8>(&R::stun_urls), end_check(), f(&R::rendezvous_available))

ORVANE_RECORD(P2pSignal, f(&R::conversation_id), f(&R::from_user_id), f(&R::to_user_id), f(&R::kind),
              bytes_capped<kP2pSignalMaxPayload>(&R::payload))

ORVANE_RECORD(P2pTurnRequest, f(&R::request_id))

ORVANE_RECORD(P2pTurnCredentials, f(&R::request_id), f(&R::ok), f(&R::username), f(&R::password), f(&R::ttl_sec),
              f(&R::error))

ORVANE_RECORD(RendezvousFrame, bytes_capped<kRendezvousFrameMax>(&R::frame))

}  // namespace orvane
