// Strips the metadata segments of a stored JPEG file in place (see
// common/jpeg_exif.h). Safe on a work-pool thread: no shared state, and the
// caller guarantees nothing else writes the file meanwhile.
#pragma once

#include <string>

namespace orvane::server {

// True when the file was rewritten without metadata; the caller then refreshes
// its stored size. False when it cannot be read, is not a JPEG, holds nothing
// to remove, or cannot be rewritten: the file is then left exactly as it was and
// no temporary file ("<path>.exif.tmp") of its making remains.
bool strip_jpeg_exif_file(const std::string& path);

}  // namespace orvane::server
