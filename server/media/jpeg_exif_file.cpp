#include "server/media/jpeg_exif_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/jpeg_exif.h"

namespace orvane::server {

namespace {

// The whole file, or nothing when it cannot be opened or read to its end (a
// folder opens but does not read).
std::optional<std::vector<uint8_t>> read_whole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        bytes.insert(bytes.end(), buf, buf + got);
    }
    ::close(fd);
    return bytes;
}

// Writes all of `bytes` to a new file at `path` and makes them durable before
// the caller renames it over the original: a rename of a short or unflushed file
// would lose the image. Removes the file again on any failure.
bool write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ok = false;
        else done += static_cast<size_t>(put);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

}  // namespace

bool strip_jpeg_exif_file(const std::string& path) {
    const std::optional<std::vector<uint8_t>> original = read_whole(path);
    if (!original) return false;
    const std::vector<uint8_t> stripped = strip_jpeg_exif_buffer(*original);
    if (stripped.size() == original->size()) return false;

    const std::string temp = path + ".exif.tmp";
    if (!write_whole(temp, stripped)) return false;
    // rename(2) replaces the stored file in one step: a reader sees the old or
    // the new image, never neither.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    std::printf("[Media] Stripped EXIF metadata (%zu → %zu bytes)\n", original->size(), stripped.size());
    return true;
}

}  // namespace orvane::server
