// Outgoing webhooks after a plain channel message is stored and broadcast.
// Returns at once and never affects the post. Callers hand the call over
// after the commit (after_commit, pass_transaction.h), so a post that was
// rolled back is never announced.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/server_fwd.h"

namespace orvane::server::integrations {

// Nothing is sent yet: outgoing webhooks are not kept.
void fire_outgoing_webhooks(OrvaneServer& server, uint32_t channel_id, uint64_t message_id, uint32_t author_id,
                            const std::string& author_name, const std::string& text, int64_t time_ms,
                            uint32_t attachment_count);

}  // namespace orvane::server::integrations
