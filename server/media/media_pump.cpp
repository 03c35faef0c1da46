// Main-loop steps of the media subsystem.
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::send_pending_download_chunks(ClientSession& session) {
    // The chunk pump comes with the download handlers, which fill the queue.
    (void)session;
}

}  // namespace orvane::server
