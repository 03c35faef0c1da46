#include "common/protocol/shared_records.h"

namespace orvane {

ORVANE_RECORD(AttachmentInfo, f(&R::media_id), f(&R::mime_type), f(&R::filename), f(&R::is_encrypted),
              f(&R::thumbnail), f(&R::preview_id))

ORVANE_RECORD(ReactionInfo, f(&R::emoji_id), f(&R::count), f(&R::user_ids))

ORVANE_RECORD(EmbedField, f(&R::text_1), f(&R::text_2), f(&R::flag))

ORVANE_RECORD(MessageEmbed, f(&R::text_1), f(&R::text_2), f(&R::number), f(&R::text_3), f(&R::text_4),
              f(&R::fields))

ORVANE_RECORD(MessageSignature, f(&R::public_key), f(&R::signature), f(&R::signed_at), f(&R::attachment_sha256))

ORVANE_RECORD(PostRef, f(&R::message_id), f(&R::author_id), f(&R::author_name), f(&R::content))

namespace {

using wire::Step;

// Exactly one byte after `pinned` means an older writer without embeds and edit
// time; otherwise the embed list, then the edit time when 8 bytes remain.
void write_embeds_and_edit(BinaryWriter& w, const TextMessageBroadcast& r) {
    wire::put(w, r.embeds);
    w.write_i64(r.edited_at);
}

Step read_embeds_and_edit(BinaryReader& rd, TextMessageBroadcast& r) {
    if (rd.remaining() == 1) return Step::Next;
    if (!wire::get(rd, r.embeds)) return Step::Fail;
    if (rd.remaining() == 0) return Step::Done;
    if (rd.remaining() >= 8) {
        r.edited_at = rd.read_i64();
        if (rd.remaining() == 0) return Step::Done;
    }
    return Step::Next;
}

void fill_embeds_and_edit(TextMessageBroadcast& r, wire::SampleGen& g) {
    wire::sample(r.embeds, g);
    wire::sample(r.edited_at, g);
}

// One byte left after the signature: a writer without post references.
void write_post_refs(BinaryWriter& w, const TextMessageBroadcast& r) { wire::put(w, r.post_refs); }

Step read_post_refs(BinaryReader& rd, TextMessageBroadcast& r) {
    if (rd.remaining() == 1) return Step::Done;
    return wire::get(rd, r.post_refs) ? Step::Next : Step::Fail;
}

void fill_post_refs(TextMessageBroadcast& r, wire::SampleGen& g) { wire::sample(r.post_refs, g); }

}  // namespace

ORVANE_RECORD(TextMessageBroadcast, f(&R::message_id), f(&R::channel_id), f(&R::sender_id), f(&R::sender_name),
              f(&R::content), f(&R::timestamp), f(&R::reply_to_id), f(&R::reply_content),
              f(&R::reply_sender_name), f(&R::attachments), f(&R::encrypted_content), f(&R::reactions),
              end_check(), f(&R::edited), end_check(), f(&R::pinned), end_check(),
              Custom<R, true>{write_embeds_and_edit, read_embeds_and_edit, fill_embeds_and_edit},
              if_width(&R::forwarded_from_id), end_check(), if_width(&R::forwarded_from_channel), end_check(),
              f(&R::forwarded_from_username), end_check(), f(&R::silent), end_check(), f(&R::is_webhook),
              end_check(), f(&R::signature), end_check(),
              Custom<R, true>{write_post_refs, read_post_refs, fill_post_refs})

}  // namespace orvane
