/*
 * Runs strip_jpeg_exif_file on real files in a temporary folder: a JPEG with metadata is rewritten
 * in place and a log line reports the sizes, while other content, an empty file, an unwritable
 * temporary and unreadable paths all return false and leave the stored file as it was. The byte
 * helpers write and read whole files, and expect_only lists the folder afterwards so a leftover
 * "<path>.exif.tmp" would show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/media/jpeg_exif_file.h"
#include "tests/server/media/upload_bytes.h"
#include "tests/support/temp_dir.h"

using orvane::server::strip_jpeg_exif_file;
using orvane::test::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes jpeg(size_t exif) { return orvane::server::test::jpeg_bytes(exif); }

void write_file(const std::string& path, const Bytes& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, before the strip
    // reads the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder holds exactly `names`: no temporary file was left behind.
void expect_only(const TempDir& dir, std::vector<std::string> names) {
    std::vector<std::string> found;
    // Names are sorted on both sides because directory order is unspecified.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(found, names);
}

}  // namespace

TEST(StripJpegExifFile, RewritesAJpegWithMetadataInPlace) {
    TempDir dir;
    const std::string path = dir.file("7_photo.jpg");
    write_file(path, jpeg(300));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(strip_jpeg_exif_file(path));
    // jpeg(300) is 321 bytes and the stripped result, equal to jpeg(0), is 17, so 304 bytes go.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Media] Stripped EXIF metadata (321 → 17 bytes)\n");
    EXPECT_EQ(read_file(path), jpeg(0));
    expect_only(dir, {"7_photo.jpg"});
}

TEST(StripJpegExifFile, LeavesFilesWithoutMetadataUntouched) {
    TempDir dir;
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D};
    struct Case {
        const char* name;
        Bytes content;
    };
    const Case cases[] = {{"jpeg without APP1", jpeg(0)}, {"png", png}, {"empty", {}}};
    for (const Case& c : cases) {
        const std::string path = dir.file("file");
        write_file(path, c.content);
        // An unchanged write time shows the file was not rewritten, not merely rewritten with the
        // same bytes.
        const auto written = std::filesystem::last_write_time(path);
        EXPECT_FALSE(strip_jpeg_exif_file(path)) << c.name;
        EXPECT_EQ(read_file(path), c.content) << c.name;
        EXPECT_EQ(std::filesystem::last_write_time(path), written) << c.name;
        expect_only(dir, {"file"});
    }
}

TEST(StripJpegExifFile, KeepsTheStoredFileWhenTheTemporaryFileCannotBeWritten) {
    TempDir dir;
    const std::string path = dir.file("photo.jpg");
    // The temporary name the strip writes to, next to the stored file.
    const std::string temp = path + ".exif.tmp";
    write_file(path, jpeg(40));

    // A folder in the way: opening it for writing fails even for root.
    std::filesystem::create_directory(temp);
    EXPECT_FALSE(strip_jpeg_exif_file(path));
    EXPECT_EQ(read_file(path), jpeg(40));
    EXPECT_TRUE(std::filesystem::is_directory(temp));
    std::filesystem::remove(temp);

    // Opens, but every write fails (disk full): the half-written file goes.
    std::filesystem::create_symlink("/dev/full", temp);
    EXPECT_FALSE(strip_jpeg_exif_file(path));
    EXPECT_EQ(read_file(path), jpeg(40));
    expect_only(dir, {"photo.jpg"});
}

TEST(StripJpegExifFile, FailsOnPathsThatCannotBeRead) {
    TempDir dir;
    EXPECT_FALSE(strip_jpeg_exif_file(dir.file("missing.jpg")));
    EXPECT_FALSE(strip_jpeg_exif_file(dir.path().string()));  // a folder opens but does not read
    expect_only(dir, {});
}
