#include "common/jpeg_exif.h"

#include <cstddef>
#include <utility>

namespace orvane {

namespace {

constexpr uint8_t MARKER = 0xFF;
constexpr uint8_t SOI = 0xD8;
constexpr uint8_t EOI = 0xD9;
constexpr uint8_t SOS = 0xDA;
constexpr uint8_t APP1 = 0xE1;
constexpr uint8_t APP13 = 0xED;

// A segment dropped from the output: [begin, end) of the input.
using Span = std::pair<size_t, size_t>;

// Walks the segments before the image data and returns those to drop, in
// order. Every check is against the bytes left, so the walk stops (and the rest
// is kept) wherever a length would run past the end.
std::vector<Span> metadata_segments(const std::vector<uint8_t>& in) {
    std::vector<Span> dropped;
    const size_t n = in.size();
    size_t p = 2;
    while (p + 1 < n && in[p] == MARKER) {
        const uint8_t marker = in[p + 1];
        if (marker == EOI || marker == SOS) break;
        if (p + 3 >= n) break;
        const size_t length = static_cast<size_t>(in[p + 2]) << 8 | in[p + 3];
        if (length < 2 || length + 2 > n - p) break;
        if (marker == APP1 || marker == APP13) dropped.emplace_back(p, p + length + 2);
        p += length + 2;
    }
    return dropped;
}

}  // namespace

std::vector<uint8_t> strip_jpeg_exif_buffer(const std::vector<uint8_t>& jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != MARKER || jpeg[1] != SOI) return jpeg;
    const std::vector<Span> dropped = metadata_segments(jpeg);
    if (dropped.empty()) return jpeg;

    // The output is the input less the dropped segments: kept runs are copied
    // whole, so the image data after the headers costs one block copy.
    size_t removed = 0;
    for (const Span& s : dropped) removed += s.second - s.first;
    std::vector<uint8_t> out;
    out.reserve(jpeg.size() - removed);
    size_t kept_from = 0;
    for (const Span& s : dropped) {
        out.insert(out.end(), jpeg.begin() + kept_from, jpeg.begin() + s.first);
        kept_from = s.second;
    }
    out.insert(out.end(), jpeg.begin() + kept_from, jpeg.end());
    return out;
}

}  // namespace orvane
