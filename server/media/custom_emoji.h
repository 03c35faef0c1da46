// The custom emoji set as members receive it: the whole list, images
// included, at login and after every change. The rows are
// custom_emoji_store's. Main thread only.
#pragma once

#include <cstdint>

#include "server/core/server_fwd.h"

namespace orvane::server::media {

// The list record of the whole set stays under this many payload bytes, so a
// few re-sends in a row still fit a member's unsent output.
inline constexpr uint64_t CUSTOM_EMOJI_LIST_MAX_BYTES = 8 * 1024 * 1024;
// And its count fits the list's u16.
inline constexpr uint64_t CUSTOM_EMOJI_MAX_COUNT = 65535;

// Reads the set once and frames one list for every logged-in session;
// nothing when the set cannot be read.
void broadcast_custom_emoji_list(OrvaneServer& server);

}  // namespace orvane::server::media
