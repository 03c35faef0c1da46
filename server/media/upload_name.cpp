#include "server/media/upload_name.h"

namespace orvane::server::media {

std::string clean_upload_name(std::string_view sent) {
    const std::size_t cut = sent.find_last_of("/\\");
    if (cut != std::string_view::npos) sent.remove_prefix(cut + 1);
    std::string name;
    name.reserve(sent.size());
    for (const char c : sent) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) name.push_back(c);
    }
    if (name == "." || name == "..") name.clear();
    return name;
}

}  // namespace orvane::server::media
