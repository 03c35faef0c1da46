// Soundboard audio: the format test on a stored file's first bytes, the
// duration rule, and the conversion of MP3, Ogg and FLAC to 48 kHz mono
// 16-bit WAV by the external converter "ffmpeg".
//
// The converter is told the demuxer the checked magic names and may read and
// write plain files only, so a crafted file cannot pull in playlists, other
// files or URLs. Its output is bounded: it is told the most it may write,
// and an output that reaches that bound counts as failed (it was cut short).
// convert_to_wav blocks for as long as the child runs: it is
// meant for a work-pool thread and touches nothing shared but the cancel flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::server::media {

enum class AudioFormat { Unknown, Wav, Mp3, Ogg, Flac };

// Judged on the first 12 bytes; bytes past the end of `head` count as zero.
AudioFormat classify_audio(const uint8_t* head, size_t size);
// The stored file's format; a file that cannot be read reads as zeros.
AudioFormat read_audio_format(const std::string& path);

// 96000 bytes a second of 48 kHz mono 16-bit audio after a 44-byte header;
// 0 for 44 bytes or less, whatever the file's own header declares.
float sound_duration_sec(uint64_t file_bytes);

// Where a conversion of `path` writes before its result replaces the file.
inline std::string converted_path(const std::string& path) { return path + ".converted.wav"; }

// The converter's arguments for a file of `format` (Mp3, Ogg or Flac) whose
// output stops once it holds `max_bytes`.
std::vector<std::string> converter_args(AudioFormat format, const std::string& in_path,
                                        const std::string& out_path, uint64_t max_bytes);

struct ConversionResult {
    bool ok = false;
    uint64_t bytes = 0;  // the output's size on success
    std::string why;     // for the log on failure
};

inline constexpr std::chrono::milliseconds CONVERSION_LIMIT{30000};
inline constexpr std::chrono::milliseconds CONVERSION_POLL{100};

// Runs `program` on `in_path` and waits, polling every 100 ms; kills it at
// `limit` or as soon as `*cancel` is set. Success: the converter exited 0 and
// left more than 44 and fewer than `max_bytes` bytes at `out_path`; on
// failure nothing is left there. The input is never touched.
ConversionResult convert_to_wav(const std::string& program, AudioFormat format, const std::string& in_path,
                                const std::string& out_path, uint64_t max_bytes, std::chrono::milliseconds limit,
                                const std::atomic<bool>* cancel);

}  // namespace orvane::server::media
