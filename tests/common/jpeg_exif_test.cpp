/*
 * Checks strip_jpeg_exif_buffer, which walks marker segments after the start-of-image marker and
 * drops APP1 and APP13 while keeping others such as APP0, APP2 and DQT. Once the scan or
 * end-of-image marker is reached, or a segment header is malformed or runs past the end, the rest
 * is copied unchanged. The PNG, empty and APP1-first cases are returned as given. Each result is
 * fed back in to check that stripping a second time changes nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "common/jpeg_exif.h"

using orvane::strip_jpeg_exif_buffer;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the left side by value and appends to that copy, so the shared constants stay unchanged
// when concatenated.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A whole segment of `total` bytes: marker, big-endian length (which counts
// itself), then a payload that names the marker so misplaced bytes show.
Bytes segment(uint8_t marker, size_t total) {
    // The length field counts its own two bytes but not the marker: segment(0xE1, 100) gives FF E1
    // 00 62 followed by 96 payload bytes of 0xE1.
    const size_t length = total - 2;
    Bytes s = {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    s.resize(total, marker);
    return s;
}

const Bytes SOI = {0xFF, 0xD8};
const Bytes EOI = {0xFF, 0xD9};
const Bytes APP0 = segment(0xE0, 18);
const Bytes APP1 = segment(0xE1, 100);
const Bytes APP2 = segment(0xE2, 12);
const Bytes APP13 = segment(0xED, 24);
const Bytes DQT = segment(0xDB, 69);
// Scan header, then entropy-coded data holding a stuffed byte, a restart marker
// and bytes shaped like an APP1 segment: all of it is image data and stays.
const Bytes SCAN = Bytes{0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00} +
                   Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0xFF, 0xE1, 0x00, 0x04, 0xAA, 0xBB, 0x56} + EOI;

}  // namespace

TEST(StripJpegExif, RemovesExactlyTheMetadataSegments) {
    struct Case {
        const char* name;
        Bytes input;
        Bytes want;
    };
    // A bad segment after an APP1 still lets that APP1 go, but an APP1 that itself runs past the
    // end is kept. Length values 0 and 1, below the two bytes the field itself takes, stop the
    // walk. In the last case FF FF is read as marker FF with length FF E1, far past the end, so
    // nothing is removed.
    const Case cases[] = {
        {"APP1 between APP0 and DQT", SOI + APP0 + APP1 + DQT + SCAN, SOI + APP0 + DQT + SCAN},
        {"APP13 without APP1", SOI + APP0 + APP13 + DQT + SCAN, SOI + APP0 + DQT + SCAN},
        {"several APP1 and APP13", SOI + APP1 + APP0 + APP13 + APP1 + DQT + SCAN, SOI + APP0 + DQT + SCAN},
        {"APP1 running to the very end", SOI + APP0 + APP1, SOI + APP0},
        {"APP0 and APP2 only", SOI + APP0 + APP2 + DQT + SCAN, SOI + APP0 + APP2 + DQT + SCAN},
        {"PNG signature", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
        {"APP1 without start of image", APP1 + SCAN, APP1 + SCAN},
        {"3 bytes", {0xFF, 0xD8, 0xFF}, {0xFF, 0xD8, 0xFF}},
        {"empty", {}, {}},
        {"start of image then no marker", SOI + Bytes{0x00, 0x00}, SOI + Bytes{0x00, 0x00}},
        {"segment running past the end after APP1", SOI + APP1 + Bytes{0xFF, 0xDB, 0x01, 0x00, 0x01, 0x02},
         SOI + Bytes{0xFF, 0xDB, 0x01, 0x00, 0x01, 0x02}},
        {"APP1 whose length runs past the end", SOI + APP0 + Bytes{0xFF, 0xE1, 0xFF, 0xFF, 0x45, 0x78},
         SOI + APP0 + Bytes{0xFF, 0xE1, 0xFF, 0xFF, 0x45, 0x78}},
        {"segment header cut short after APP1", SOI + APP1 + Bytes{0xFF, 0xE1, 0x00}, SOI + Bytes{0xFF, 0xE1, 0x00}},
        {"one byte left after APP1", SOI + APP1 + Bytes{0xFF}, SOI + Bytes{0xFF}},
        {"bytes after end of image", SOI + APP1 + EOI + APP1 + Bytes{'t', 'a', 'i', 'l'},
         SOI + EOI + APP1 + Bytes{'t', 'a', 'i', 'l'}},
        {"length field 0", SOI + APP1 + Bytes{0xFF, 0xDB, 0x00, 0x00} + APP1,
         SOI + Bytes{0xFF, 0xDB, 0x00, 0x00} + APP1},
        {"length field 1", SOI + APP1 + Bytes{0xFF, 0xDB, 0x00, 0x01} + APP1,
         SOI + Bytes{0xFF, 0xDB, 0x00, 0x01} + APP1},
        {"byte other than FF stops the walk", SOI + APP13 + Bytes{0x00} + APP1, SOI + Bytes{0x00} + APP1},
        {"fill bytes read as a length", SOI + Bytes{0xFF, 0xFF} + APP1 + SCAN, SOI + Bytes{0xFF, 0xFF} + APP1 + SCAN},
    };
    for (const Case& c : cases) {
        const Bytes out = strip_jpeg_exif_buffer(c.input);
        EXPECT_EQ(out, c.want) << c.name;
        // What is left holds nothing more to remove.
        EXPECT_EQ(strip_jpeg_exif_buffer(out), out) << c.name;
    }
}
