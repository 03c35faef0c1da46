// The server health report. Until it is built, the request is dropped without an
// answer.
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_server_health(ClientSession&) {}

}  // namespace orvane::server
