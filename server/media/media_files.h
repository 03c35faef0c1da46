// Small file helpers shared by the media store's source files.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace orvane::server::media_files {

// Deletes a file when it is there; a failure leaves at most a stray file.
inline void remove_quietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace orvane::server::media_files
