// A fresh temporary folder for one test, removed afterwards; optionally the
// working directory while the test runs (the default file names are relative).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class ScratchDir {
public:
    explicit ScratchDir(bool enter = false) {
        // mkdtemp replaces the six trailing X characters in place, so the pattern buffer ends up
        // holding the new folder's name. pattern.data() supplies the writable buffer it needs.
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        if (enter) {
            // old_cwd_ stays empty unless the folder was entered, and the destructor's empty check
            // relies on that.
            old_cwd_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    ~ScratchDir() {
        // The old directory is restored before remove_all, so the process no longer sits inside
        // the folder being deleted.
        if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is disabled because two copies would each delete the same folder.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

    std::string write(const std::string& name, const std::string& text) const {
        // The temporary stream is flushed and closed at the end of this statement, so the returned
        // file can be read at once.
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path_;
    std::filesystem::path old_cwd_;
};
