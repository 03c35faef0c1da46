/*
 * Binds the shared records to their wire forms through ORVANE_RECORD field lists in wire order.
 * TextMessageBroadcast also gets two custom steps: one for its embed list with the edit time, and
 * one for its trailing post references. Those custom readers count the bytes left to choose
 * between reading on, skipping and stopping. The free functions at the end let other records reuse
 * the embed, signature and recovery-code codecs.
 */
#include "common/protocol/shared_records.h"

namespace orvane {

// AttachmentInfo, ReactionInfo, MessageSignature and PostRef are nested in TextMessageBroadcast or
// DmDeliver, so reordering their fields changes those records too.
ORVANE_RECORD(ServerNotice, f(&R::text))

ORVANE_RECORD(AttachmentInfo, f(&R::media_id), f(&R::mime_type), f(&R::filename), f(&R::is_encrypted),
              f(&R::thumbnail), f(&R::preview_id))

ORVANE_RECORD(ReactionInfo, f(&R::emoji_id), f(&R::count), f(&R::user_ids))

ORVANE_RECORD(EmbedField, f(&R::text_1), f(&R::text_2), f(&R::flag))

ORVANE_RECORD(MessageEmbed, f(&R::text_1), f(&R::text_2), f(&R::number), f(&R::text_3), f(&R::text_4),
              list<uint16_t, EMBED_FIELDS_MAX>(&R::fields))

ORVANE_RECORD(MessageSignature, f(&R::public_key), f(&R::signature), f(&R::signed_at), f(&R::attachment_sha256))

ORVANE_RECORD(PostRef, f(&R::message_id), f(&R::author_id), f(&R::author_name), f(&R::content))

namespace {

using wire::Step;

// After `pinned`: exactly one byte left means an older writer that put neither
// the embed list nor the edit time; otherwise the list, then the edit time when
// its 8 bytes are there.
void write_embeds_edit(BinaryWriter& w, const TextMessageBroadcast& m) {
    // Both parts are always written, even when embeds is empty and edited_at is 0.
    wire::put(w, m.embeds);
    w.write_i64(m.edited_at);
}

// With 1 byte left, embeds and edited_at keep their defaults and reading goes on to
// forwarded_from_id. With 0 bytes left after the list, Done stops the record there. With 8 or more
// left, the edit time is read before going on.
Step read_embeds_edit(BinaryReader& r, TextMessageBroadcast& m) {
    if (r.remaining() == 1) return Step::Next;
    if (!wire::get(r, m.embeds)) return Step::Fail;
    if (r.remaining() == 0) return Step::Done;
    if (r.remaining() >= 8) m.edited_at = r.read_i64();
    return Step::Next;
}

// Both parts are filled so that samples take the full form the writer produces.
void fill_embeds_edit(TextMessageBroadcast& m, wire::SampleGen& g) {
    wire::sample(m.embeds, g);
    wire::sample(m.edited_at, g);
}

// After the signature: exactly one byte left ends the record without post refs.
void write_post_refs(BinaryWriter& w, const TextMessageBroadcast& m) { wire::put(w, m.post_refs); }

// This is the record's last entry, so the check only decides whether a post-ref list is read.
Step read_post_refs(BinaryReader& r, TextMessageBroadcast& m) {
    if (r.remaining() == 1) return Step::Done;
    return wire::get(r, m.post_refs) ? Step::Next : Step::Fail;
}

void fill_post_refs(TextMessageBroadcast& m, wire::SampleGen& g) { wire::sample(m.post_refs, g); }

}  // namespace

// The two Custom entries sit where the writer puts the embed list with edit time and the post
// references, so moving any field changes the format in both directions.
ORVANE_RECORD(TextMessageBroadcast, f(&R::message_id), f(&R::channel_id), f(&R::sender_id), f(&R::sender_name),
              f(&R::content), f(&R::timestamp), f(&R::reply_to_id), f(&R::reply_content), f(&R::reply_sender_name),
              f(&R::attachments), f(&R::encrypted_content), f(&R::reactions),
              end_check(), f(&R::edited), end_check(), f(&R::pinned), end_check(),
              Custom<R, true>{write_embeds_edit, read_embeds_edit, fill_embeds_edit},
              if_width(&R::forwarded_from_id), end_check(), if_width(&R::forwarded_from_channel), end_check(),
              f(&R::forwarded_from_username), end_check(), f(&R::silent), end_check(), f(&R::is_webhook),
              end_check(), f(&R::signature), end_check(),
              Custom<R, true>{write_post_refs, read_post_refs, fill_post_refs})

ORVANE_RECORD(ChannelDescriptor, f(&R::id), f(&R::type), f(&R::name), f(&R::user_count), f(&R::is_private),
              f(&R::is_encrypted), f(&R::created_by), f(&R::encrypted_key), end_check(), f(&R::topic),
              if_width(&R::slow_mode_sec))

ORVANE_RECORD(UserInfo, f(&R::user_id), f(&R::username), f(&R::online),
              unchecked(f(&R::has_avatar), f(&R::bio), f(&R::presence), f(&R::status_text)))

ORVANE_RECORD(FriendInfo, f(&R::user_id), f(&R::username), f(&R::status), f(&R::online), f(&R::public_key),
              end_check(), if_width(&R::last_seen_at), end_check(), f(&R::note), if_width(&R::created_at))

ORVANE_RECORD(RoleDescriptor, f(&R::id), f(&R::name), f(&R::permissions), f(&R::color), f(&R::position),
              end_check(), f(&R::icon))

ORVANE_RECORD(DmDeliver, f(&R::conversation_id), f(&R::message_id), f(&R::sender_id), f(&R::sender_name),
              f(&R::encrypted_blob), f(&R::timestamp), f(&R::reply_to_id), f(&R::attachments), f(&R::reactions))

void serialize_embed(BinaryWriter& w, const MessageEmbed& e) { serialize(w, e); }
// Thin wrappers over the record-level deserialize, so embed and signature bytes read the same here
// as inside TextMessageBroadcast.
bool deserialize_embed(BinaryReader& r, MessageEmbed& e) { return deserialize(r, e); }
bool deserialize_signature(BinaryReader& r, MessageSignature& s) { return deserialize(r, s); }

bool read_codes(BinaryReader& r, std::vector<std::string>& codes) {
    return wire::get_list<uint32_t, MAX_RECOVERY_CODES>(r, codes);
}

}  // namespace orvane
