// Cost of stripping metadata from an uploaded photo, next to a plain copy of
// the same bytes: the walk should cost one pass over the headers plus one copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/jpeg_exif.h"

namespace {

constexpr size_t IMAGE_BYTES = 5 * 1024 * 1024;

void append_segment(std::vector<uint8_t>& out, uint8_t marker, size_t payload) {
    const size_t length = payload + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    out.insert(out.end(), payload, marker);
}

// A camera-shaped JPEG of IMAGE_BYTES: JFIF, EXIF (when asked), XMP, ICC,
// quantisation and Huffman tables, frame header, then one large scan.
std::vector<uint8_t> photo(bool with_metadata) {
    std::vector<uint8_t> b = {0xFF, 0xD8};
    append_segment(b, 0xE0, 14);
    if (with_metadata) {
        append_segment(b, 0xE1, 12000);
        append_segment(b, 0xE1, 3000);
    }
    append_segment(b, 0xE2, 3144);
    append_segment(b, 0xDB, 130);
    append_segment(b, 0xC0, 15);
    append_segment(b, 0xC4, 416);
    append_segment(b, 0xDA, 10);
    uint32_t x = 12345;
    while (b.size() < IMAGE_BYTES - 2) {
        x = x * 1103515245u + 12345u;
        const uint8_t v = static_cast<uint8_t>(x >> 16);
        b.push_back(v);
        if (v == 0xFF) b.push_back(0x00);  // byte stuffing, as in real scans
    }
    b.resize(IMAGE_BYTES - 2);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

void BM_StripJpegExif(benchmark::State& state) {
    const std::vector<uint8_t> image = photo(state.range(0) != 0);
    for (auto _ : state) {
        std::vector<uint8_t> out = orvane::strip_jpeg_exif_buffer(image);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_StripJpegExif)->ArgName("metadata")->Arg(1)->Arg(0);

void BM_PlainCopy(benchmark::State& state) {
    const std::vector<uint8_t> image = photo(true);
    for (auto _ : state) {
        std::vector<uint8_t> out = image;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_PlainCopy);

}  // namespace
