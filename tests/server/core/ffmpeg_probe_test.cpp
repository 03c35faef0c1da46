/*
 * Checks that probe_ffmpeg finds ffmpeg silently on the inherited search path, and that with PATH
 * set empty it returns false and prints a two-line install note on standard output. Standard error
 * is captured on the second call only to keep it out of the test log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/core/ffmpeg_probe.h"

// ffmpeg is installed on the build machines; an empty search path hides it.
TEST(FfmpegProbe, FoundOnTheSearchPathOrNoted) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(orvane::server::probe_ffmpeg());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // An unset PATH is saved as empty, so restoring it afterwards leaves PATH set but empty; it is
    // put back right after the call, before any check runs.
    const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", "", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool found = orvane::server::probe_ffmpeg();
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ::setenv("PATH", saved.c_str(), 1);

    EXPECT_FALSE(found);
    EXPECT_EQ(out,
              "  Note: ffmpeg not found \xE2\x80\x94 soundboard audio conversion will be unavailable\n"
              "        Install with: brew install ffmpeg (macOS) or apt install ffmpeg (Linux)\n");
}
