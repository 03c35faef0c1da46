/*
 * Creates a uniquely named folder with mkdtemp, optionally moves the working directory into it,
 * and on destruction restores the old working directory before removing the whole tree, using
 * error_code overloads so nothing throws from the destructor.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace orvane::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    // mkdtemp fills the XXXXXX in place; on failure path_ stays empty and both the directory
    // change and the removal are skipped.
    if (char* made = mkdtemp(pattern.data())) path_ = made;
}

TempDir::TempDir(AsWorkingDir) : TempDir() {
    if (path_.empty()) return;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restored first so the process is not left inside the folder being removed.
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_, ec);
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned.
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
}

std::string TempDir::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orvane::test
