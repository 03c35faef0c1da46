// A fresh folder under the system temporary directory, removed with everything
// in it when the object goes away; optionally the working directory meanwhile,
// for code that uses default (relative) file names.
//
// A later change that needs files on disk holds one TempDir per test (a fixture
// member) and names its files with file(); it never writes to a fixed path.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::test {

class TempDir {
public:
    struct AsWorkingDir {};
    static constexpr AsWorkingDir as_working_dir{};

    TempDir();
    // Also the working directory until this object goes; the old one then returns.
    explicit TempDir(AsWorkingDir);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes `text` to file(name) as it stands; returns that path.
    std::string write(const std::string& name, const std::string& text) const;
    // A whole file's bytes; empty when it cannot be read.
    static std::string read(const std::string& path);

private:
    std::filesystem::path path_;
    std::filesystem::path old_cwd_;
};

}  // namespace orvane::test
