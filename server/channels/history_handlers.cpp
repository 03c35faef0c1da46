// History pages, backlog and events since a point, peeks and the pinned list.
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
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"

namespace orvane::server {

namespace {

bool may_read(OrvaneServer& server, const ClientSession& session, uint32_t channel_id) {
    return auth::has_channel_right(server, session.user_id, channel_id, READ_HISTORY, auth::ChannelAdmin::RoleBitsOnly);
}

}  // namespace

void OrvaneServer::handle_message_history(ClientSession& session, BinaryReader& reader) {
    TextMessageHistoryRequest request;
    if (!deserialize(reader, request) || !may_read(*this, session, request.channel_id)) return;
    TextMessageHistoryResponse response{request.channel_id, {}};
    const bool encrypted = channels->is_encrypted(request.channel_id);
    if (!encrypted) response.messages = messages->get_history(request.channel_id, request.before, request.limit);
    reply(*this, session, MessageType::TextMessageHistoryResponse, response);
    channels::send_page_poll_states(*this, session, request.channel_id, response.messages);
}

void OrvaneServer::handle_channel_backlog_since(ClientSession& session, BinaryReader& reader) {
    ChannelBacklogSinceRequest request;
    if (!deserialize(reader, request) || !may_read(*this, session, request.channel_id)) return;
    ChannelBacklogSinceResponse response{request.channel_id, {}, false, 0};
    if (!channels->is_encrypted(request.channel_id)) {
        const uint16_t n = request.limit == 0 ? MessageStore::SINCE_PAGE_DEFAULT
                                              : std::min(request.limit, MessageStore::SINCE_PAGE_MAX);
        bool cut = false;  // a page cut by bytes has more too
        response.messages = messages->get_messages_since(request.channel_id, request.after_message_id, n, &cut);
        response.has_more = cut || response.messages.size() == n;
        response.newest_message_id = messages->get_max_message_id(request.channel_id);
    }
    reply(*this, session, MessageType::ChannelBacklogSinceResponse, response);
    channels::send_page_poll_states(*this, session, request.channel_id, response.messages);
}

void OrvaneServer::handle_channel_events_since(ClientSession& session, BinaryReader& reader) {
    ChannelEventsSinceRequest request;
    if (!deserialize(reader, request) || !may_read(*this, session, request.channel_id)) return;
    ChannelEventsSinceResponse response;
    response.channel_id = request.channel_id;
    response.server_time = now_ms();  // before any read, so nothing falls between two catch-ups
    if (!channels->is_encrypted(request.channel_id)) {
        const uint32_t c = request.channel_id;
        constexpr uint16_t n = MessageStore::FEED_DEFAULT;
        response.edits = messages->get_edits_since(c, request.since, n);
        response.deletions = messages->get_deletes_since(c, request.since, n);
        response.reactions_added = messages->get_reactions_added_since(c, request.since, n);
        response.reactions_removed = messages->get_reactions_removed_since(c, request.since, n);
        MessageStore::cut_events_page(response, request.since);
    }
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
        auto page = messages->get_messages_since(request.channel_id, request.message_id - 1, 1);
        if (!page.empty() && page.front().message_id == request.message_id) {
            response.status = 0;
            response.message = std::move(page.front());
        }
    }
    reply(*this, session, MessageType::MessagePeekResponse, response);
}

void OrvaneServer::handle_pinned_messages_list(ClientSession& session, BinaryReader& reader) {
    PinnedMessagesRequest request;
    if (!deserialize(reader, request) || !may_read(*this, session, request.channel_id)) return;
    std::optional<std::vector<TextMessageBroadcast>> pinned = messages->get_pinned(request.channel_id);
    if (!pinned) return;
    PinnedMessagesResponse response{request.channel_id, std::move(*pinned)};
    reply(*this, session, MessageType::PinnedMessagesResponse, response);
}

}  // namespace orvane::server
