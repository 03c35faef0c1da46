// The GIF library's requests: search (every member), tag and remove
// (managers). Failures are silent; a search always answers.
#include <algorithm>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/protocol/gif_records.h"
#include "common/utf8_cut.h"
#include "server/auth/rights.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/media/gif_library.h"
#include "server/media/gif_library_store.h"
#include "server/media/media_store.h"
#include "server/net/client_session.h"

namespace orvane::server {
namespace {

// A zero limit asks for the default: limit 0 gives 60 rows, 500 is capped at 200, and 150 stays
// 150.
constexpr uint32_t DEFAULT_SEARCH_ROWS = 60;
constexpr uint32_t MAX_SEARCH_ROWS = 200;
// Tags are cut to this many bytes before they are stored, and the cut text is also what the audit
// log records.
constexpr size_t MAX_TAG_BYTES = 512;
// Longer than any listed name or tags; keeps LIKE's work per row small.
constexpr size_t MAX_QUERY_BYTES = 512;

bool may_manage(OrvaneServer& server, const ClientSession& session) {
    return auth::has_server_right(server, session.user_id, MANAGE_GIF_LIBRARY);
}

}  // namespace

void OrvaneServer::handle_gif_library_search(ClientSession& session, BinaryReader& reader) {
    GifLibrarySearchRequest request;
    if (!deserialize(reader, request)) return;
    const uint32_t limit = request.limit == 0 ? DEFAULT_SEARCH_ROWS : std::min<uint32_t>(request.limit, MAX_SEARCH_ROWS);
    GifLibraryListResponse response;
    // The query is cut before search wraps it in '%' on both sides, so the LIKE pattern is at most
    // two bytes longer than MAX_QUERY_BYTES.
    response.entries = gif_library::search(*db, std::string(utf8_prefix(request.query, MAX_QUERY_BYTES)), limit);
    // can_manage is worked out from the user's current right at every search, so a changed right
    // shows at the next search.
    response.can_manage = may_manage(*this, session);
    reply(*this, session, MessageType::GifLibraryListResponse, response);
}

void OrvaneServer::handle_gif_library_tag(ClientSession& session, BinaryReader& reader) {
    GifLibraryTagRequest request;
    if (!deserialize(reader, request) || !may_manage(*this, session)) return;
    // Cut on a character boundary so the stored tags stay valid UTF-8.
    const std::string tags(utf8_prefix(request.tags, MAX_TAG_BYTES));
    // An unlisted item is listed here with use count 0 before it is tagged, so it ranks below
    // every used GIF. An unknown or non-GIF item ends the request with no reply.
    if (!gif_library::contains(*db, request.media_id)) {
        const std::optional<MediaStore::MediaInfo> info = media->get_media_info(request.media_id);
        if (!info || !media::filename_is_gif(info->mime_type, info->filename)) return;
        (void)gif_library::add(*db, request.media_id, media::listed_name(info->filename), session.user_id,
                               now_ms(), 0);
    }
    gif_library::set_tags(*db, request.media_id, tags);
    log_audit(session.user_id, session.username, "gif_library_tag", "gif", request.media_id, tags, "");
    media::broadcast_gif_library_updated(*this);
}

void OrvaneServer::handle_gif_library_remove(ClientSession& session, BinaryReader& reader) {
    GifLibraryRemoveRequest request;
    if (!deserialize(reader, request) || !may_manage(*this, session)) return;
    // Nothing checks that the item was listed: the audit entry and the broadcast follow either
    // way.
    gif_library::remove(*db, request.media_id);
    log_audit(session.user_id, session.username, "gif_library_remove", "gif", request.media_id, "", "");
    media::broadcast_gif_library_updated(*this);
}

}  // namespace orvane::server
