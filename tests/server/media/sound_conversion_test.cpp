// The conversion with the real ffmpeg: one-second tones in each accepted
// format become 48 kHz mono 16-bit WAV, and a crafted file cannot make the
// converter read another local file. Skipped when ffmpeg is not installed
// (scripts/deps installs it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "server/media/sound_conversion.h"
#include "tests/server/media/real_ffmpeg.h"
#include "tests/support/temp_dir.h"

namespace orvane::server::test {
namespace {

using media::AudioFormat;
using orvane::test::TempDir;

constexpr uint64_t HUNDRED_MB = 100 * 1048576;

uint32_t le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

class RealConverter : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ffmpeg_installed()) GTEST_SKIP() << "ffmpeg is not installed: real conversions not tested";
    }
    TempDir dir;
};

TEST_F(RealConverter, TonesBecomeOneSecondOf48kMono16Bit) {
    struct Case {
        const char* file;
        const char* codec;
        AudioFormat format;
    };
    const Case cases[] = {
        {"tone.mp3", "libmp3lame", AudioFormat::Mp3},
        {"tone.ogg", "libvorbis", AudioFormat::Ogg},
        {"tone.flac", "flac", AudioFormat::Flac},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string in = dir.file(c.file);
        ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", c.codec, in}));
        ASSERT_EQ(media::read_audio_format(in), c.format);

        const std::string out = media::converted_path(in);
        const auto result =
            media::convert_to_wav("ffmpeg", c.format, in, out, HUNDRED_MB, std::chrono::seconds(30), nullptr);
        ASSERT_TRUE(result.ok) << result.why;
        const std::string wav = TempDir::read(out);
        ASSERT_EQ(wav.size(), result.bytes);
        ASSERT_EQ(media::read_audio_format(out), AudioFormat::Wav);
        const size_t fmt = wav.find("fmt ");
        ASSERT_NE(fmt, std::string::npos);
        EXPECT_EQ(le(wav, fmt + 8, 2), 1u);       // PCM
        EXPECT_EQ(le(wav, fmt + 10, 2), 1u);      // channels
        EXPECT_EQ(le(wav, fmt + 12, 4), 48000u);  // sample rate
        EXPECT_EQ(le(wav, fmt + 22, 2), 16u);     // bits per sample
        const float seconds = media::sound_duration_sec(result.bytes);
        EXPECT_GT(seconds, 0.95f);
        EXPECT_LT(seconds, 1.15f);  // encoder padding
    }
}

TEST_F(RealConverter, APlaylistBehindAnId3TagReadsNoOtherFile) {
    // Another member's file, and a "MP3" that is an ID3 tag followed by a
    // playlist naming it: read as a playlist, its audio would come out.
    const std::string secret = dir.file("secret.wav");
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:duration=1", "-ar", "48000", "-ac", "1",
                            "-sample_fmt", "s16", secret}));
    std::string crafted("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
    crafted += "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:" + secret + "\n#EXT-X-ENDLIST\n";
    const std::string in = dir.write("clip.mp3", crafted);
    ASSERT_EQ(media::read_audio_format(in), AudioFormat::Mp3);

    const std::string out = media::converted_path(in);
    const auto result =
        media::convert_to_wav("ffmpeg", AudioFormat::Mp3, in, out, HUNDRED_MB, std::chrono::seconds(30), nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(std::filesystem::exists(out));
    // Nor did anything of the secret's samples reach any file beside it.
    const std::string samples = TempDir::read(secret).substr(20000, 4096);
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path() == secret) continue;
        EXPECT_EQ(TempDir::read(e.path().string()).find(samples), std::string::npos) << e.path();
    }
}

// The converter stops at the bound and exits 0 with a cut file: an output of
// exactly the bound is refused as cut; one byte more room and it fits.
TEST_F(RealConverter, AnOutputThatReachesTheBoundIsRefused) {
    const std::string in = dir.file("tone.flac");
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "flac", in}));
    const std::string original = TempDir::read(in);
    const std::string out = media::converted_path(in);
    const auto whole = media::convert_to_wav("ffmpeg", AudioFormat::Flac, in, out, HUNDRED_MB,
                                             std::chrono::seconds(30), nullptr);
    ASSERT_TRUE(whole.ok) << whole.why;

    struct Case {
        uint64_t bound;
        bool ok;
    };
    const Case cases[] = {{whole.bytes + 1, true}, {whole.bytes, false}, {whole.bytes / 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        const auto result =
            media::convert_to_wav("ffmpeg", AudioFormat::Flac, in, out, c.bound, std::chrono::seconds(30), nullptr);
        EXPECT_EQ(result.ok, c.ok) << result.why;
        EXPECT_EQ(std::filesystem::exists(out), c.ok);
        if (c.ok) {
            EXPECT_EQ(result.bytes, whole.bytes);
        }
        EXPECT_EQ(TempDir::read(in), original);
    }
}

}  // namespace
}  // namespace orvane::server::test
