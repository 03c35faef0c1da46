// Profile changes go to every session (the online list, an avatar's bytes, the
// flair list with its banner revision): bio, avatar, banner and flair share one
// bucket per member.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"

namespace orvane::server::social {

inline constexpr const char* TOO_MANY_PROFILE_CHANGES = "Too many profile changes. Please wait.";

inline bool profile_bucket_allows(OrvaneServer& server, uint32_t user_id) {
    return server.rate_limiter->allow(Rate::Profile, std::to_string(user_id));
}

}  // namespace orvane::server::social
