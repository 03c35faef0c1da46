/*
 * Binds each scheduled-message and poll record to its wire form by listing its fields in wire
 * order through ORVANE_RECORD. Reading and writing both follow that order, so changing a list
 * changes the format both peers must share. ScheduledMessageCreate alone needs hand-written steps.
 * Its id list is held in 64-bit slots but travels as u32, so a Custom entry supplies a writer, a
 * reader and a sample filler for that one field, between encrypted_content and send_at.
 */
#include "common/protocol/schedule_poll_records.h"

namespace orvane {

namespace {

using wire::Step;

// A u16-counted list of u32 held in 64-bit slots: the low 32 bits travel and
// come back zero-extended.
void write_id_list(BinaryWriter& w, const ScheduledMessageCreate& r) {
    // When write_count refuses the size, no ids follow it.
    if (!w.write_count<uint16_t>(r.id_list.size())) return;
    for (uint64_t id : r.id_list) w.write_u32(static_cast<uint32_t>(id));
}

// Ids are read as u32 first and widened on assign, so each slot comes back zero-extended; on
// failure id_list keeps what it held before.
Step read_id_list(BinaryReader& rd, ScheduledMessageCreate& r) {
    std::vector<uint32_t> ids;
    if (!wire::get(rd, ids)) return Step::Fail;
    r.id_list.assign(ids.begin(), ids.end());
    return Step::Next;
}

void fill_id_list(ScheduledMessageCreate& r, wire::SampleGen& g) {
    // Sample ids are cast to 32 bits so that a write-then-read round trip gives back equal values.
    r.id_list = {static_cast<uint32_t>(g.take() * 0x01010101u), static_cast<uint32_t>(g.take() * 0x01010101u)};
}

}  // namespace

ORVANE_RECORD(ScheduledMessageCreate, f(&R::channel_id), f(&R::content), f(&R::encrypted_content),
              Custom<R>{write_id_list, read_id_list, fill_id_list}, f(&R::send_at))

ORVANE_RECORD(ScheduledMessageCreated, f(&R::success), f(&R::id), f(&R::message))

ORVANE_RECORD(ScheduledMessageDeleted, f(&R::success), f(&R::id), f(&R::message))

ORVANE_RECORD(ScheduledMessageDelete, f(&R::id))

ORVANE_RECORD(ScheduledMessageDescriptor, f(&R::id), f(&R::channel_id), f(&R::channel_name), f(&R::content),
              f(&R::encrypted_content), f(&R::send_at), f(&R::created_at))

ORVANE_RECORD(ScheduledMessageListResponse, f(&R::messages))

ORVANE_RECORD(ScheduledMessageFired, f(&R::id), f(&R::channel_id), as<uint32_t>(&R::message_id))

ORVANE_RECORD(PollCreate, f(&R::channel_id), f(&R::question), list<uint8_t>(&R::options), f(&R::anonymous),
              f(&R::multi_select), f(&R::duration_sec))

ORVANE_RECORD(PollCreateResponse, f(&R::success), f(&R::poll_id), f(&R::message_id), f(&R::message))

ORVANE_RECORD(PollVote, f(&R::poll_id), f(&R::option_index), f(&R::remove))

ORVANE_RECORD(PollClose, f(&R::poll_id))

ORVANE_RECORD(PollOption, f(&R::index), f(&R::text), f(&R::vote_count), f(&R::voter_ids))

ORVANE_RECORD(PollVoteBroadcast, f(&R::poll_id), f(&R::message_id), f(&R::channel_id), list<uint8_t>(&R::options),
              f(&R::closed))

ORVANE_RECORD(PollCloseBroadcast, f(&R::poll_id), f(&R::message_id), f(&R::channel_id),
              list<uint8_t>(&R::options))

}  // namespace orvane
