// libFuzzer target for JPEG metadata stripping. Whatever the bytes, the output
// is never longer than the input, holds only bytes of the input in their order,
// and has nothing left to remove; an input that does not begin FF D8, or holds
// no APP1/APP13 marker pair anywhere, comes back byte-identical.
// Seeds: a small JPEG with metadata, one without, a cut one and a PNG header.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/jpeg_exif.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/seeds.h"

namespace {

using orvane::fuzz::require;

bool has_metadata_marker(const std::vector<uint8_t>& in) {
    for (size_t i = 0; i + 1 < in.size(); ++i) {
        if (in[i] == 0xFF && (in[i + 1] == 0xE1 || in[i + 1] == 0xED)) return true;
    }
    return false;
}

// True when `part` can be had from `whole` by leaving bytes out.
bool is_subsequence(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole) {
    size_t j = 0;
    for (size_t i = 0; i < whole.size() && j < part.size(); ++i) {
        if (whole[i] == part[j]) ++j;
    }
    return j == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = orvane::fuzz::seed_dir();
    if (dir == nullptr) return 0;
    using namespace std::string_literals;
    const std::string app0 = "\xff\xe0\0\x06JFIF"s;
    const std::string app1 = "\xff\xe1\0\x0c" "Exif\0\0MM\0\x2a"s;
    const std::string app13 = "\xff\xed\0\x08IPTC\x1c\x02"s;
    const std::string dqt = "\xff\xdb\0\x05\0\x01\x02"s;
    const std::string scan = "\xff\xda\0\x04\x01\x00\x12\xff\x00\x34\xff\xe1\0\x04\xaa\xbb\xff\xd9"s;
    orvane::fuzz::write_seed(dir, "metadata", "\xff\xd8"s + app0 + app1 + app13 + dqt + scan);
    orvane::fuzz::write_seed(dir, "clean", "\xff\xd8"s + app0 + dqt + scan + "trailer");
    orvane::fuzz::write_seed(dir, "cut", "\xff\xd8"s + app1 + "\xff\xdb\x01\x00\x01"s);
    orvane::fuzz::write_seed(dir, "png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s);
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> in(data, data + size);
    const std::vector<uint8_t> out = orvane::strip_jpeg_exif_buffer(in);

    require(out.size() <= in.size());
    const bool jpeg = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    if (!jpeg || !has_metadata_marker(in)) require(out == in);
    if (out != in) {
        // A dropped segment is at least its marker and length field.
        require(out.size() + 4 <= in.size());
        require(out[0] == 0xFF && out[1] == 0xD8);
        require(is_subsequence(out, in));
    }
    require(orvane::strip_jpeg_exif_buffer(out) == out);
    return 0;
}
