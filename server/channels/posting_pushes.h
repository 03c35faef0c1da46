// Push notifications after a plain channel post: members mentioned by name
// and authors of the posts it references, each at most once, when they are
// offline, may read the channel and have not set its mode to "all".
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/shared_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::channels {

struct PostedMessage {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    uint32_t author_id = 0;
    std::string author_name;
    std::string content;
};

// Sends the post's pushes through the server's provider (a silent post
// must not get here).
void send_post_pushes(OrvaneServer& server, const PostedMessage& post, const std::vector<PostRef>& post_refs);

}  // namespace orvane::server::channels
