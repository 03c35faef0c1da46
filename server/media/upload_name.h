// The name an upload is filed and shown under, made from what its client
// sent. Downloaders get the name back as it is stored, so it carries no
// folder part and nothing a client could cut or print as something else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::server::media {

// A longer name cannot be a file name on common file systems.
inline constexpr std::size_t MAX_UPLOAD_NAME_BYTES = 255;

// The last path component of `sent` (split at '/' and '\'), as valid UTF-8:
// the controls (U+0000-U+001F, U+007F-U+009F), the line and paragraph
// separators (U+2028, U+2029) and the invisible characters that reorder or
// hide text (U+00AD, U+061C, U+180E, U+200B-U+200F, U+202A-U+202E,
// U+2060-U+2069, U+FEFF) are dropped, and each invalid UTF-8 sequence
// becomes U+FFFD. Empty (refused)
// when nothing but spaces and dots is left, and when the result is longer
// than MAX_UPLOAD_NAME_BYTES.
std::string clean_upload_name(std::string_view sent);

// A client-supplied file name as one log line quotes it: at most
// MAX_UPLOAD_NAME_BYTES, cut on a character boundary, control bytes as '?'.
std::string log_name(std::string_view name);

}  // namespace orvane::server::media
