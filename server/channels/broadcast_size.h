// What a channel message weighs on the wire where its attachments decide it:
// a thumbnail an older server stored may be as large as a frame, so a post
// naming a few files can outweigh any text. A post's broadcast is measured
// before it is stored, from its request, its attachments as shown and the
// stored lengths of their thumbnails, so that no thumbnail is read for a post
// that is refused; a post whose broadcast could not go out in one frame is
// never stored. A stored row that fits no frame (reactions grew it, or an
// older server stored it) is left out of every page rather than make the page
// unsendable. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/binary_writer.h"
#include "common/post_refs.h"
#include "common/protocol/shared_records.h"
#include "server/net/frame_reader.h"
#include "server/net/visitor_limits.h"

namespace orvane::server::channels {

// The bytes `attachments` (as shown, without their thumbnails) take in a
// record once thumbnails of `thumbnail_bytes` in all are filled in; exact.
std::size_t attachments_wire_size(const std::vector<AttachmentInfo>& attachments, std::size_t thumbnail_bytes);

// A bound on what a post's broadcast holds beyond its request and its
// attachments: the sender's name, the reply's excerpt and author, the post
// references (author and excerpt each) and the fixed fields, every text at
// its wire maximum.
inline constexpr std::size_t BROADCAST_ADDS_MAX =
    3 * MAX_STRING_ON_WIRE + 2 + MAX_POST_REFS * (8 + 4 + 2 * MAX_STRING_ON_WIRE) + 256;

// Whether the broadcast of a post whose request took `request_bytes` and
// whose attachments take `attachment_bytes` surely fits one frame.
inline bool post_fits_frame(std::size_t request_bytes, std::size_t attachment_bytes) {
    return request_bytes + attachment_bytes + BROADCAST_ADDS_MAX <= FrameReader::MAX_PAYLOAD;
}

// A page row's bytes on the wire (TextMessageBroadcast, ThreadMessageBroadcast);
// the thumbnails are counted, not written. `scratch` is any writer, reused
// so that a page's rows share one buffer.
template <class Row>
std::size_t row_wire_size(Row& row, BinaryWriter& scratch) {
    std::vector<std::vector<uint8_t>> thumbnails;
    std::size_t bytes = 0;
    if (!row.attachments.empty()) {
        thumbnails.reserve(row.attachments.size());
        for (AttachmentInfo& a : row.attachments) {
            bytes += a.thumbnail.size();
            thumbnails.push_back(std::move(a.thumbnail));
            a.thumbnail.clear();
        }
    }
    scratch.data().clear();
    serialize(scratch, row);
    bytes += scratch.size();
    for (std::size_t i = 0; i < thumbnails.size(); ++i) row.attachments[i].thumbnail = std::move(thumbnails[i]);
    return bytes;
}

// Leaves out the rows that could not go out even alone in a page whose other
// fields take `reserved` bytes, keeping the order; how many were left out.
template <class Row>
std::size_t drop_unsendable(std::vector<Row>& rows, std::size_t reserved = 64) {
    BinaryWriter scratch;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (reserved + row_wire_size(rows[i], scratch) > FrameReader::MAX_PAYLOAD) continue;
        if (kept != i) rows[kept] = std::move(rows[i]);
        ++kept;
    }
    const std::size_t dropped = rows.size() - kept;
    rows.resize(kept);
    return dropped;
}

}  // namespace orvane::server::channels
