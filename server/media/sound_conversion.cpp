/*
 * Identifies stored audio by its first bytes, estimates a sound's length from its byte count, and
 * converts MP3, Ogg and FLAC to WAV with an external converter run as a child process.
 * read_audio_format passes a file's first twelve bytes to classify_audio. convert_to_wav spawns
 * the converter with converter_args and polls it until it exits, is cancelled or passes its time
 * limit. It keeps the output only when its size lies above the header size and below the byte
 * bound.
 */
#include "server/media/sound_conversion.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/subprocess.h"

namespace orvane::server::media {
namespace {

// Twelve bytes reach the furthest test, "WAVE" at offsets 8 to 11; every other magic starts at
// offset 0.
constexpr size_t HEAD_BYTES = 12;
constexpr uint64_t WAV_HEADER_BYTES = 44;
// 48000 samples a second, one channel, two bytes a sample: 48000 × 2 = 96000.
constexpr float WAV_BYTES_PER_SEC = 96000.0f;

bool has(const uint8_t* head, size_t at, const char* magic) {
    return std::memcmp(head + at, magic, std::strlen(magic)) == 0;
}

const char* demuxer(AudioFormat format) {
    switch (format) {
        case AudioFormat::Mp3: return "mp3";
        case AudioFormat::Ogg: return "ogg";
        case AudioFormat::Flac: return "flac";
        default: return "";
    }
}

uint64_t file_size_or_zero(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

AudioFormat classify_audio(const uint8_t* data, size_t size) {
    uint8_t head[HEAD_BYTES] = {};
    // Input shorter than 12 bytes leaves the rest zero, so a 3-byte "ID3" still reads as MP3 and
    // an empty buffer reads as Unknown.
    if (size > 0) std::memcpy(head, data, std::min(size, HEAD_BYTES));
    if (has(head, 0, "RIFF") && has(head, 8, "WAVE")) return AudioFormat::Wav;
    if (has(head, 0, "ID3")) return AudioFormat::Mp3;
    // A first byte of 0xFF followed by a byte whose top three bits are all set also counts as MP3.
    if (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return AudioFormat::Mp3;
    if (has(head, 0, "OggS")) return AudioFormat::Ogg;
    if (has(head, 0, "fLaC")) return AudioFormat::Flac;
    return AudioFormat::Unknown;
}

AudioFormat read_audio_format(const std::string& path) {
    uint8_t head[HEAD_BYTES] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head), HEAD_BYTES);
    // A file that cannot be opened reads nothing, gcount is 0, and the all-zero head classifies as
    // Unknown.
    return classify_audio(head, static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
}

float sound_duration_sec(uint64_t file_bytes) {
    if (file_bytes <= WAV_HEADER_BYTES) return 0.0f;
    // Example: 96044 bytes gives (96044 − 44) / 96000 = 1.0 s.
    return static_cast<float>(file_bytes - WAV_HEADER_BYTES) / WAV_BYTES_PER_SEC;
}

std::vector<std::string> converter_args(AudioFormat format, const std::string& in_path, const std::string& out_path,
                                        uint64_t max_bytes) {
    // Forces the demuxer chosen from the magic, allows only the file protocol, drops video and
    // metadata, resamples to 48 kHz mono s16 and caps the output at max_bytes with -fs; the file:
    // prefix makes both paths plain files.
    return {"-nostdin", "-hide_banner", "-loglevel", "error", "-y",          "-protocol_whitelist",
            "file",     "-f",           demuxer(format), "-i", "file:" + in_path, "-vn",
            "-map_metadata", "-1",      "-ar",      "48000", "-ac",  "1",   "-sample_fmt",
            "s16",      "-fs",          std::to_string(max_bytes), "-f", "wav", "file:" + out_path};
}

ConversionResult convert_to_wav(const std::string& program, AudioFormat format, const std::string& in_path,
                                const std::string& out_path, uint64_t max_bytes, std::chrono::milliseconds limit,
                                const std::atomic<bool>* cancel) {
    ConversionResult result;
    // Every failure passes through here and removes whatever is at out_path, so a failed call
    // leaves no output behind.
    auto fail = [&](std::string why) {
        std::error_code ec;
        std::filesystem::remove(out_path, ec);
        result.ok = false;
        result.why = std::move(why);
        return result;
    };
    if (format != AudioFormat::Mp3 && format != AudioFormat::Ogg && format != AudioFormat::Flac)
        return fail("not a convertible format");

    Subprocess child;
    if (!child.spawn(program, converter_args(format, in_path, out_path, max_bytes)))
        return fail("converter did not start");
    const auto start = std::chrono::steady_clock::now();
    while (child.is_running()) {
        // On each poll, cancel is checked before the time limit, so a shutdown reports as
        // cancelled even after the limit has passed.
        if (cancel != nullptr && cancel->load()) {
            child.terminate();
            return fail("cancelled at shutdown");
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            child.terminate();
            return fail("converter killed after " + std::to_string(limit.count()) + " ms");
        }
        // sleep_for resumes after a signal for the rest of the time.
        std::this_thread::sleep_for(CONVERSION_POLL);
    }
    const int code = child.exit_code();
    if (code != 0) return fail("converter exited with status " + std::to_string(code));
    const uint64_t bytes = file_size_or_zero(out_path);
    // A missing output reads as 0 bytes and fails here, as does a file that holds only a header.
    if (bytes <= WAV_HEADER_BYTES) return fail("converter left " + std::to_string(bytes) + " bytes");
    // The converter stops writing once the output reaches the bound and still
    // exits 0: a file that long may be cut short, so it never becomes a sound.
    if (bytes >= max_bytes)
        return fail("output reached the upload limit of " + std::to_string(max_bytes) + " bytes");
    result.ok = true;
    result.bytes = bytes;
    return result;
}

}  // namespace orvane::server::media
