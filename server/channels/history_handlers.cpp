// History pages, backlog and events since a point, peeks and the pinned list.
// Each handler checks the request and the member's right here, then hands the
// store read to the reader (read_worker.h), which builds the reply; a member
// whose share of the reader is full is answered as if nothing were there,
// in a way that makes a client ask again rather than believe it caught up.
// Encrypted channels' messages are relayed and never stored, so their pages
// and feeds answer empty without touching the store.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/member_admin_records.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/poll_results.h"
#include "server/channels/read_worker.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {

using Lane = ReadWorker::Lane;
using Reader = ReadWorker::Reader;
using Frames = std::vector<ReadWorker::OutFrame>;

bool may_read(OrvaneServer& server, const ClientSession& session, uint32_t channel_id) {
    return auth::has_channel_right(server, session.user_id, channel_id, READ_HISTORY);
}

// The page, then the current results of the polls it holds.
template <class Page>
Frames page_with_poll_states(Reader& reader, MessageType type, const Page& page) {
    Frames frames;
    frames.push_back({type, payload_of(page)});
    for (const PollVoteBroadcast& state : channels::page_poll_states(reader.db, page.channel_id, page.messages))
        frames.push_back({MessageType::PollVoteBroadcast, payload_of(state)});
    return frames;
}

}  // namespace

void OrvaneServer::handle_message_history(ClientSession& session, BinaryReader& reader) {
    TextMessageHistoryRequest request;
    if (!deserialize(reader, request) || !may_read(*this, session, request.channel_id)) return;
    const TextMessageHistoryResponse empty{request.channel_id, {}};
    if (channels->is_encrypted(request.channel_id))
        return reply(*this, session, MessageType::TextMessageHistoryResponse, empty);
    const bool submitted = channels::submit_read(*this, session, Lane::Read, [request](Reader& r) {
        const TextMessageHistoryResponse response{
            request.channel_id, r.messages.get_history(request.channel_id, request.before, request.limit)};
        return page_with_poll_states(r, MessageType::TextMessageHistoryResponse, response);
    });
    if (!submitted) reply(*this, session, MessageType::TextMessageHistoryResponse, empty);
}

void OrvaneServer::handle_channel_backlog_since(ClientSession& session, BinaryReader& reader) {
    ChannelBacklogSinceRequest request;
    if (!deserialize(reader, request) || !may_read(*this, session, request.channel_id)) return;
    if (channels->is_encrypted(request.channel_id))
        return reply(*this, session, MessageType::ChannelBacklogSinceResponse,
                     ChannelBacklogSinceResponse{request.channel_id, {}, false, 0});
    const uint16_t n = request.limit == 0 ? MessageStore::SINCE_PAGE_DEFAULT
                                          : std::min(request.limit, MessageStore::SINCE_PAGE_MAX);
    const bool submitted = channels::submit_read(*this, session, Lane::Read, [request, n](Reader& r) {
        ChannelBacklogSinceResponse response{request.channel_id, {}, false, 0};
        bool cut = false;  // a page cut by bytes has more too
        response.messages = r.messages.get_messages_since(request.channel_id, request.after_message_id, n, &cut);
        response.has_more = cut || response.messages.size() == n;
        response.newest_message_id = r.messages.get_max_message_id(request.channel_id);
        return page_with_poll_states(r, MessageType::ChannelBacklogSinceResponse, response);
    });
    // "More" with nothing in it: the client asks again from where it was.
    if (!submitted)
        reply(*this, session, MessageType::ChannelBacklogSinceResponse,
              ChannelBacklogSinceResponse{request.channel_id, {}, true, 0});
}

void OrvaneServer::handle_channel_events_since(ClientSession& session, BinaryReader& reader) {
    ChannelEventsSinceRequest request;
    if (!deserialize(reader, request) || !may_read(*this, session, request.channel_id)) return;
    ChannelEventsSinceResponse response;
    response.channel_id = request.channel_id;
    response.server_time = now_ms();  // before any read, so nothing falls between two catch-ups
    if (channels->is_encrypted(request.channel_id))
        return reply(*this, session, MessageType::ChannelEventsSinceResponse, response);
    const bool submitted = channels::submit_read(*this, session, Lane::Read, [request, response](Reader& r) mutable {
        const uint32_t c = request.channel_id;
        constexpr uint16_t n = MessageStore::FEED_DEFAULT;
        response.edits = r.messages.get_edits_since(c, request.since, n);
        response.deletions = r.messages.get_deletes_since(c, request.since, n);
        response.reactions_added = r.messages.get_reactions_added_since(c, request.since, n);
        response.reactions_removed = r.messages.get_reactions_removed_since(c, request.since, n);
        MessageStore::cut_events_page(response, request.since);
        return Frames{{MessageType::ChannelEventsSinceResponse, payload_of(response)}};
    });
    if (submitted) return;
    // Nothing read, so nothing is caught up: the client's next ask starts
    // where this one did.
    response.server_time = request.since;
    reply(*this, session, MessageType::ChannelEventsSinceResponse, response);
}

void OrvaneServer::handle_message_peek(ClientSession& session, BinaryReader& reader) {
    MessagePeekRequest request;
    if (!deserialize(reader, request)) return;
    MessagePeekResponse response{request.channel_id, request.message_id, 1, {}};
    if (!rate_limiter->allow(Rate::MessagePeek, std::to_string(session.user_id))) {
        response.status = 2;
    } else if (request.message_id != 0 && may_read(*this, session, request.channel_id) &&
               !channels->is_encrypted(request.channel_id)) {
        const bool submitted = channels::submit_read(*this, session, Lane::Read, [response](Reader& r) mutable {
            auto page = r.messages.get_messages_since(response.channel_id, response.message_id - 1, 1);
            if (!page.empty() && page.front().message_id == response.message_id) {
                response.status = 0;
                response.message = std::move(page.front());
            }
            return Frames{{MessageType::MessagePeekResponse, payload_of(response)}};
        });
        if (submitted) return;
        response.status = 2;  // as a rate limit: try again later
    }
    reply(*this, session, MessageType::MessagePeekResponse, response);
}

void OrvaneServer::handle_pinned_messages_list(ClientSession& session, BinaryReader& reader) {
    PinnedMessagesRequest request;
    if (!deserialize(reader, request) || !may_read(*this, session, request.channel_id)) return;
    const uint32_t channel_id = request.channel_id;
    const bool submitted = channels::submit_read(*this, session, Lane::Read, [channel_id](Reader& r) {
        std::optional<std::vector<TextMessageBroadcast>> pinned = r.messages.get_pinned(channel_id);
        if (!pinned) return Frames{};
        return Frames{{MessageType::PinnedMessagesResponse,
                       payload_of(PinnedMessagesResponse{channel_id, std::move(*pinned)})}};
    });
    if (!submitted)
        reply(*this, session, MessageType::PinnedMessagesResponse, PinnedMessagesResponse{channel_id, {}});
}

}  // namespace orvane::server
