// Message search: the handler picks the channels the member may read and
// hands the search to the reader's search lane (read_worker.h); each pass
// then sends the finished replies. A member with its share of searches
// waiting is answered with no hits.
#include <utility>

#include "common/protocol/channel_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/read_worker.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {

constexpr std::size_t QUERY_MAX_BYTES = 200;

void reply_no_hits(OrvaneServer& server, ClientSession& session, std::string query) {
    reply(server, session, MessageType::MessageSearchResponse, MessageSearchResponse{std::move(query), {}});
}

}  // namespace

void OrvaneServer::handle_message_search(ClientSession& session, BinaryReader& reader) {
    MessageSearchRequest request;
    if (!deserialize(reader, request)) return;
    if (request.query.empty() || request.query.size() > QUERY_MAX_BYTES) return;

    std::vector<uint32_t> channel_ids;  // readable channels when request.channel_id is 0
    if (request.channel_id != 0) {
        if (!auth::has_channel_right(*this, session.user_id, request.channel_id, READ_HISTORY))
            return reply_no_hits(*this, session, request.query);
    } else {
        for (const ChannelDescriptor& c : this->channels->get_all_channels()) {
            if (auth::has_channel_right(*this, session.user_id, c.id, READ_HISTORY))
                channel_ids.push_back(c.id);
        }
        if (channel_ids.empty()) return reply_no_hits(*this, session, request.query);
    }

    const bool submitted = channels::submit_read(
        *this, session, ReadWorker::Lane::Search,
        [request, channel_ids = std::move(channel_ids)](ReadWorker::Reader& r) -> std::vector<ReadWorker::OutFrame> {
            auto hits = r.messages.search(MessageStore::search_phrase(request.query), request.channel_id,
                                          channel_ids, request.limit);
            if (!hits) return {};
            return {{MessageType::MessageSearchResponse,
                     payload_of(MessageSearchResponse{request.query, std::move(*hits)})}};
        });
    if (!submitted) reply_no_hits(*this, session, request.query);
}

}  // namespace orvane::server
