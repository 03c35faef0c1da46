// Removes the metadata segments of a JPEG image (APP1: EXIF and XMP; APP13:
// IPTC) without decoding it. Shared by every path that stores a received image.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane {

// Returns the image without its APP1 and APP13 segments, or an identical copy
// when the input does not begin with a start-of-image marker or holds none of
// them. Segments are walked from the start of image to the first start-of-scan,
// end-of-image or segment the walk cannot follow; everything from there on is
// copied unread. Never fails and never reads past the input.
std::vector<uint8_t> strip_jpeg_exif_buffer(const std::vector<uint8_t>& jpeg);

}  // namespace orvane
