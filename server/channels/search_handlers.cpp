// Message search: the handler picks the channels the member may read and
// hands the search to the search thread; each pass then sends the finished
// replies.
#include <cstdio>
#include <utility>

#include "common/protocol/channel_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/search_worker.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/db/pass_transaction.h"

namespace orvane::server {

namespace {

constexpr std::size_t QUERY_MAX_BYTES = 200;

void reply_no_hits(OrvaneServer& server, ClientSession& session, std::string query) {
    reply(server, session, MessageType::MessageSearchResponse, MessageSearchResponse{std::move(query), {}});
}

}  // namespace

void OrvaneServer::handle_message_search(ClientSession& session, BinaryReader& reader) {
    SearchWorker::Job job;
    if (!deserialize(reader, job.request)) return;
    const MessageSearchRequest& request = job.request;
    if (request.query.empty() || request.query.size() > QUERY_MAX_BYTES) return;

    if (request.channel_id != 0) {
        if (!auth::has_channel_right(*this, session.user_id, request.channel_id, READ_HISTORY,
                                     auth::ChannelAdmin::RoleBitsOnly))
            return reply_no_hits(*this, session, request.query);
    } else {
        for (const ChannelDescriptor& c : this->channels->get_all_channels()) {
            if (auth::has_channel_right(*this, session.user_id, c.id, READ_HISTORY, auth::ChannelAdmin::RoleBitsOnly))
                job.channel_ids.push_back(c.id);
        }
        if (job.channel_ids.empty()) return reply_no_hits(*this, session, request.query);
    }

    SearchWorker* worker = messages->search_worker();
    job.session_id = session.id;
    std::string query = request.query;  // the job may be gone once submitted
    if (!worker || !worker->submit(std::move(job))) {
        std::fprintf(stderr, "[Channels] Search by user %u refused: %zu searches already waiting\n",
                     session.user_id, SearchWorker::MAX_WAITING);
        return reply_no_hits(*this, session, std::move(query));
    }
    // The search sees what its member was answered before it.
    after_commit(*db, [worker] { worker->release(); });
}

}  // namespace orvane::server
