// Answers of the automatic-moderation and moderator-note requests, for their
// handlers and for tests. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/server_fwd.h"

namespace orvane::server::admin {

// AutoModRulesResponse with every rule; ok when `error` is empty.
void send_automod_rules(OrvaneServer& server, ClientSession& session, const std::string& error);

}  // namespace orvane::server::admin
