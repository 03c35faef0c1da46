// The one way a server drops a session: the teardown gives back everything it
// held, then the session is removed. What was queued on it still leaves with
// the reap's final flush, so a last notice sent before the drop arrives.
#pragma once

#include <string_view>

#include "server/core/server_fwd.h"

namespace orvane::server {

// `why` goes to standard error as "[Server] Session #<id>: <why>; disconnecting";
// empty when the caller has already told the operator or the member (a console
// line, a notice on the session) and nothing more is logged.
void drop_session(OrvaneServer& server, ClientSession& session, std::string_view why);

}  // namespace orvane::server
