// Automatic moderation after a plain text is stored. It only ever records
// hits: a message is never blocked, changed or deleted by it.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/server_fwd.h"

namespace orvane::server::admin {

// Checks one stored message against the enabled rules: each hit becomes an
// "automod_hit" audit row and an "[AutoMod]" console line. Authors holding
// MODERATE_MESSAGES are not examined.
void run_automod(OrvaneServer& server, uint32_t author_id, const std::string& author_name, uint32_t channel_id,
                 uint64_t message_id, const std::string& text);
// The form above with the session's user.
void run_automod(OrvaneServer& server, const ClientSession& session, uint32_t channel_id, uint64_t message_id,
                 const std::string& text);

}  // namespace orvane::server::admin
