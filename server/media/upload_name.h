// The name an upload is filed and shown under, made from what its client
// sent. Downloaders get the name back as it is stored, so it carries no
// folder part and nothing a client could cut or print as something else.
#pragma once

#include <string>
#include <string_view>

namespace orvane::server::media {

// The last path component of `sent` (split at '/' and '\'), without control
// bytes (0x00-0x1F, 0x7F). Empty when nothing is left, and for "." and "..",
// which name no file.
std::string clean_upload_name(std::string_view sent);

}  // namespace orvane::server::media
