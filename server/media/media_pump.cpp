// Main-loop steps of the media subsystem.
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/media/link_preview_fetcher.h"

namespace orvane::server {

void OrvaneServer::drain_link_previews() {
    // Answering the requesting sessions comes with the link-preview requests;
    // results are taken so that they do not pile up.
    link_previews->take_finished();
}

}  // namespace orvane::server
