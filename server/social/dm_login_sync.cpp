/*
 * Replays a member's waiting direct-message copies at login, page by page, and sends the stored
 * read positions of their conversations. send_dm_history_sync stores a snapshot of the newest
 * waiting id and a starting cursor in the session, sends the first page and marks the replay
 * active. pump_dm_replays then resumes each active session from that cursor on later passes. A
 * page goes out only while the connection's unsent output stays under DM_REPLAY_UNSENT_BYTES.
 */
#include "server/social/dm_login_sync.h"

#include <climits>
#include <cstdint>

#include "common/page_budget.h"
#include "common/protocol/dm_records.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/social/dm_relay.h"

namespace orvane::server::social {

namespace {

// A connection that can take no more counts as full.
std::size_t unsent_of(ClientSession& session) {
    // Returning SIZE_MAX makes the threshold test in continue_replay fail, so a missing or failed
    // connection gets no page.
    if (!session.connection || session.connection->failed()) return SIZE_MAX;
    return session.connection->unsent_bytes();
}

// One page from the session's cursor; false when the replay is over.
bool send_replay_page(OrvaneServer& server, ClientSession& session) {
    DmRelay& relay = *server.dm_relay;
    const DmRelay::PendingCursor cursor{session.dm_replay_after_time, session.dm_replay_after_id,
                                        session.dm_replay_last_id};
    DmHistorySync page;
    PageBudget budget;
    bool more = false;
    relay.visit_pending(session.user_id, cursor, [&](DmDeliver& copy) {
        // Reactions are read before the page limits are checked, so a copy refused here is read
        // again, reactions and all, for the next page.
        copy.reactions = relay.get_reactions(copy.message_id);
        if (page.messages.size() >= DM_REPLAY_PAGE_ROWS || !budget.take_row(copy)) {
            more = true;
            return false;
        }
        // The cursor moves only past copies actually placed in the page, so the refused copy
        // starts the next page.
        session.dm_replay_after_time = copy.timestamp;
        session.dm_replay_after_id = copy.message_id;
        page.messages.push_back(std::move(copy));
        return true;
    });
    if (!page.messages.empty()) reply(server, session, MessageType::DmHistorySync, page);
    return more;
}

// A page when the output has room; the replay ends with its last page.
void continue_replay(OrvaneServer& server, ClientSession& session) {
    if (session.dm_replay_active && unsent_of(session) < DM_REPLAY_UNSENT_BYTES)
        session.dm_replay_active = send_replay_page(server, session);
}

}  // namespace

void send_dm_history_sync(OrvaneServer& server, ClientSession& session) {
    // Copies with ids above this snapshot are outside the replay.
    session.dm_replay_last_id = server.dm_relay->last_pending_id(session.user_id);
    if (session.dm_replay_last_id == 0) return;
    // The cursor starts before every timestamp, so every copy up to the snapshot qualifies.
    session.dm_replay_after_time = INT64_MIN;
    session.dm_replay_after_id = 0;
    session.dm_replay_active = true;
    continue_replay(server, session);
}

void pump_dm_replays(OrvaneServer& server) {
    server.connections->for_each_session([&](ClientSession& s) {
        if (s.dm_replay_active && !s.closing) continue_replay(server, s);
    });
}

void send_dm_read_receipts(OrvaneServer& server, ClientSession& session) {
    for (const DmConversationDescriptor& c : server.dm_relay->get_conversations(session.user_id)) {
        for (const DmRelay::ReadReceipt& r : server.dm_relay->get_read_receipts(c.conversation_id))
            reply(server, session, MessageType::DmReadReceiptSync,
                  DmReadReceiptSync{c.conversation_id, r.user_id, r.last_read_msg});
    }
}

}  // namespace orvane::server::social
