#include "server/social/dm_login_sync.h"

#include "common/protocol/dm_records.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/dm_relay.h"

namespace orvane::server::social {

void send_dm_history_sync(OrvaneServer& server, ClientSession& session) {
    DmHistorySync history;
    history.messages = server.dm_relay->get_pending(session.user_id);
    if (history.messages.empty()) return;
    for (DmDeliver& m : history.messages) m.reactions = server.dm_relay->get_reactions(m.message_id);
    reply(server, session, MessageType::DmHistorySync, history);
}

void send_dm_read_receipts(OrvaneServer& server, ClientSession& session) {
    for (const DmConversationDescriptor& c : server.dm_relay->get_conversations(session.user_id)) {
        for (const DmRelay::ReadReceipt& r : server.dm_relay->get_read_receipts(c.conversation_id))
            reply(server, session, MessageType::DmReadReceiptSync,
                  DmReadReceiptSync{c.conversation_id, r.user_id, r.last_read_msg});
    }
}

}  // namespace orvane::server::social
