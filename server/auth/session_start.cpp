// The session start after a passed login: records it, replaces every earlier
// session of the user, marks this one logged in, and sends the initial state
// in a fixed order (clients build their first view from that order).
#include <algorithm>
#include <cstdio>
#include <optional>

#include "common/clock.h"
#include "common/protocol/account_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/server_settings_records.h"
#include "common/protocol/shared_records.h"
#include "server/admin/ban_store.h"
#include "server/auth/account_store.h"
#include "server/auth/auth_manager.h"
#include "server/channels/channel_manager.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/drop_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/dm_login_sync.h"
#include "server/social/friend_presence.h"
#include "server/social/online_list.h"
#include "server/voice/voice_login_snapshot.h"

namespace orvane::server {

namespace {

// The "previous visit" values, read before this login overwrites them; the
// session keeps its defaults when the row cannot be read.
void keep_previous_visit(ClientSession& session, const accounts::Visit& visit) {
    session.previous_ip = visit.last_ip;
    session.previous_seen_at = visit.last_seen_at * 1000;
    session.failed_logins_since = visit.failed_logins_since;
    session.last_failed_login_at = visit.last_failed_login_at;
    session.created_at = visit.created_at;
    session.rules_accepted_version = visit.rules_accepted_version;
}

// The owner's login is never refused for an address ban (login_handler.cpp);
// the operator hears of it once per address per start.
void tell_owner_past_ip_ban(OrvaneServer& server, const std::string& address) {
    if (!admin::live_ip_ban(*server.db, address, now_ms())) return;
    if (server.auth->first_owner_pass(address))
        std::printf("[Admin] Owner logged in from banned address %s\n", address.c_str());
}

}  // namespace

void OrvaneServer::finish_login(ClientSession& session, uint32_t user_id, const SessionToken& token,
                                const std::string& username, const std::optional<SessionToken>& replaced,
                                bool pending_approval) {
    const std::string address = session.ip();
    log_connection(user_id, username, address, "login");
    if (is_owner(user_id)) tell_owner_past_ip_ban(*this, address);
    // One read and one write of the row. The write also clears the presence
    // and status text the initial state starts from; a member awaiting
    // approval gets no initial state and keeps them. Nothing reads them in
    // between: the user's earlier sessions are leaving and this one is not
    // listed yet. A failed write is logged by the database layer and the
    // login goes on, as it would without the figures.
    const std::optional<accounts::Visit> visit = accounts::previous_visit(*db, user_id);
    if (visit) keep_previous_visit(session, *visit);
    if (visit && visit->login_history_enabled) auth->add_login_history(user_id, address, true);
    // A choice an earlier session still holds past its bucket lands first, so
    // the reset below wins over it, as it would had it been stored at once.
    social::store_held_status(*this, user_id);
    accounts::start_visit(*db, user_id, address, now_ms() / 1000, !pending_approval);

    // Every other logged-in session of the user goes, found by user id (the
    // token it held may already be forgotten), plus any session still under
    // the replaced token.
    std::vector<ClientSession*> earlier;
    for (uint32_t id : connections->user_session_ids(user_id)) {
        ClientSession* s = connections->get_session(id);
        if (s && s != &session && s->authenticated && s->user_id == user_id) earlier.push_back(s);
    }
    if (replaced) {
        ClientSession* s = connections->get_session_by_token(*replaced);
        if (s && s != &session && std::find(earlier.begin(), earlier.end(), s) == earlier.end()) earlier.push_back(s);
    }
    for (ClientSession* old : earlier) {
        reply(*this, *old, MessageType::SessionReplaced, SessionReplaced{now_ms(), address});
        reply(*this, *old, MessageType::ServerNotice, ServerNotice{"Logged in from another location."});
        // Both leave with the removed session's final flush.
        drop_session(*this, *old, "");
    }

    session.authenticated = true;
    session.pending_approval = pending_approval;
    session.user_id = user_id;
    session.token = token;
    session.username = username;
    session.last_heartbeat = now_ms();
    connections->register_token(token, session.id);

    if (pending_approval) {
        reply(*this, session, MessageType::ServerNotice,
              ServerNotice{"Your account is pending admin approval. Please wait."});
        social::list_new_session(*this, session);
        return;
    }
    send_initial_state(session);
}

void OrvaneServer::send_initial_state(ClientSession& session) {
    struct Step {
        const char* name;
        void (*run)(OrvaneServer& server, ClientSession& s);
    };
    // In the order clients build their first view from. No step is guarded:
    // one that throws ends the request like any other, and the dispatch guard
    // drops the session.
    static constexpr Step kSteps[] = {
        {"general channel",
         [](OrvaneServer& sv, ClientSession& s) {
             sv.channels->user_join(GENERAL_CHANNEL_ID, s.user_id);
             sv.channels->session_join(s, GENERAL_CHANNEL_ID);
         }},
        {"friends", [](OrvaneServer& sv, ClientSession& s) { social::tell_friends(sv, s.user_id, true); }},
        {"block list", [](OrvaneServer& sv, ClientSession& s) { sv.send_user_block_list(s); }},
        {"direct messages", social::send_dm_history_sync},
        {"read receipts", social::send_dm_read_receipts},
        {"channel read markers", [](OrvaneServer& sv, ClientSession& s) { sv.send_channel_read_markers_sync(s); }},
        {"capabilities", [](OrvaneServer& sv, ClientSession& s) { sv.send_server_capabilities(s); }},
        {"notification modes", [](OrvaneServer& sv, ClientSession& s) { sv.send_user_mutes_sync(s); }},
        {"online list", social::list_new_session},
        {"permissions", [](OrvaneServer& sv, ClientSession& s) { sv.send_my_permissions(s); }},
        {"slash commands", [](OrvaneServer& sv, ClientSession& s) { sv.send_slash_commands(&s); }},
        {"report count", [](OrvaneServer& sv, ClientSession& s) { sv.notify_report_count(&s); }},
        {"custom emoji", [](OrvaneServer& sv, ClientSession& s) { sv.send_custom_emoji_list(s); }},
        {"direct links", [](OrvaneServer& sv, ClientSession& s) { sv.send_p2p_config(s); }},
        {"server icon", [](OrvaneServer& sv, ClientSession& s) { sv.send_server_icon(s); }},
        {"server banner", [](OrvaneServer& sv, ClientSession& s) { sv.send_server_banner(s); }},
        {"file whitelist", [](OrvaneServer& sv, ClientSession& s) { sv.handle_file_whitelist_get(s); }},
        {"theme",
         [](OrvaneServer& sv, ClientSession& s) {
             if (sv.config.theme_name.empty()) return;
             reply(sv, s, MessageType::ServerThemeMessage,
                   ServerThemeMessage{sv.config.theme_name, sv.config.theme_colors});
         }},
        {"message of the day", [](OrvaneServer& sv, ClientSession& s) { sv.send_motd(s); }},
        {"member gate", [](OrvaneServer& sv, ClientSession& s) { sv.send_member_gate_state(s); }},
        {"voice and video", voice::send_voice_snapshot},
    };
    for (const Step& step : kSteps) step.run(*this, session);
}

}  // namespace orvane::server
