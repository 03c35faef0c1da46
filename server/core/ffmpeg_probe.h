// Start-up check that the audio converter can be started at all.
#pragma once

namespace orvane::server {

// Starts "ffmpeg -version" from the search path with its output on a pipe and
// kills it at once (the output is not read). When it cannot start, prints the
// note that soundboard conversion is unavailable. Returns whether it started.
bool probe_ffmpeg();

}  // namespace orvane::server
