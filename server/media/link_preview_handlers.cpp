// Link-preview requests and the main-loop step that answers them. The route
// guards the request with Link Previews; every refusal here is silent but the
// fetcher's, which is answered at once without a preview. The pages are
// fetched on the fetcher's workers; rows and answers are written here, on the
// main thread, and leave with the pass's commit.
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/protocol/soundboard_records.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/media/link_preview_fetcher.h"
#include "server/media/link_preview_store.h"
#include "server/media/url_screen.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server {
namespace {

// Only the length and the exact lower-case scheme are checked here; the
// full screening runs on the worker before anything is fetched.
bool may_ask(std::string_view url) {
    return url.size() >= link_preview::MIN_URL_BYTES && url.size() <= link_preview::MAX_URL_BYTES &&
           (url.starts_with("http://") || url.starts_with("https://"));
}

}  // namespace

void OrvaneServer::handle_link_preview_request(ClientSession& session, BinaryReader& reader) {
    LinkPreviewRequest request;
    if (!deserialize(reader, request)) return;
    if (!rate_limiter->allow(Rate::LinkPreview, std::to_string(session.user_id))) return;
    if (!may_ask(request.url)) return;

    LinkPreviewFetcher::Job job;
    job.session_id = session.id;
    job.user_id = session.user_id;
    job.message_id = request.message_id;
    job.channel_id = request.channel_id;
    job.data.url = request.url;
    switch (link_preview::find_cached(*db, request.url, job.data)) {
        case link_preview::CacheLookup::Unreadable: return;
        case link_preview::CacheLookup::Hit: job.cached_ok = job.from_cache = true; break;
        case link_preview::CacheLookup::Miss: break;
    }
    if (link_previews->submit(std::move(job))) return;

    // The queue is full, or the member already has his share of it: answer at
    // once rather than let requests pile up.
    LinkPreviewResponse busy;
    busy.message_id = request.message_id;
    busy.channel_id = request.channel_id;
    busy.preview.url = std::move(request.url);
    reply(*this, session, MessageType::LinkPreviewResponse, busy);
}

void OrvaneServer::drain_link_previews() {
    link_previews->drain([this](LinkPreviewFetcher::Done& done) {
        // Kept even when the asking member has gone: the next asker is served
        // from the cache.
        if (done.store) link_preview::store_preview(*db, done.response.preview, now_ms());
        ClientSession* session = connections->get_session(done.session_id);  // null once closing
        if (session == nullptr) return;
        reply(*this, *session, MessageType::LinkPreviewResponse, done.response);
    });
}

}  // namespace orvane::server
