// The session start after a passed login: records it, replaces every earlier
// session of the user, marks this one logged in, and sends the initial state
// in a fixed order (clients build their first view from that order).
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "common/clock.h"
#include "common/protocol/account_records.h"
#include "common/protocol/dm_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/presence_records.h"
#include "common/protocol/server_settings_records.h"
#include "common/protocol/shared_records.h"
#include "common/protocol/voice_records.h"
#include "server/auth/auth_manager.h"
#include "server/channels/channel_manager.h"
#include "server/core/connection_manager.h"
#include "server/core/database.h"
#include "server/core/drop_session.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/dm_relay.h"
#include "server/social/friend_manager.h"

namespace orvane::server {

namespace {

// The "previous visit" values, read before this login overwrites them.
void load_previous_visit(Database& db, ClientSession& session, uint32_t user_id) {
    auto stmt = db.prepare(
        "SELECT COALESCE(last_ip, ''), COALESCE(last_seen_at, 0), failed_logins_since, last_failed_login_at, "
        "created_at, rules_accepted_version FROM users WHERE id = ?");
    if (!stmt.valid()) return;
    stmt.bind_int64(1, user_id);
    if (!stmt.step()) return;
    session.previous_ip = stmt.col_text(0);
    session.previous_seen_at = stmt.col_int64(1) * 1000;
    session.failed_logins_since = static_cast<uint32_t>(stmt.col_int64(2));
    session.last_failed_login_at = stmt.col_int64(3);
    session.created_at = stmt.col_int64(4);
    session.rules_accepted_version = static_cast<uint32_t>(stmt.col_int64(5));
}

void run_update(Database& db, const char* sql, uint32_t user_id) {
    auto stmt = db.prepare(sql);
    if (!stmt.valid()) return;
    stmt.bind_int64(1, user_id);
    stmt.execute();
}

// Voice and video tokens authenticate UDP datagrams and wrap the channel
// voice key, so only a session taking part in the same channel or stream may
// see the real one; everyone else gets the all-zero token.
SessionToken voice_token_for(const ClientSession& viewer, const ClientSession& member) {
    const bool same_channel = viewer.voice_channel_id != 0 && viewer.voice_channel_id == member.voice_channel_id;
    return same_channel ? member.voice_token : SessionToken{};
}

SessionToken video_token_for(const ClientSession& viewer, const ClientSession& streamer) {
    const bool same_channel = viewer.voice_channel_id != 0 && viewer.voice_channel_id == streamer.voice_channel_id;
    const bool watching = viewer.watching.contains(streamer.user_id);
    return (same_channel || watching) ? streamer.video_token : SessionToken{};
}

}  // namespace

void OrvaneServer::finish_login(ClientSession& session, uint32_t user_id, const SessionToken& token,
                                const std::string& username, const std::optional<SessionToken>& replaced,
                                bool pending_approval) {
    const std::string address = session.ip();
    log_connection(user_id, username, address, "login");
    load_previous_visit(*db, session, user_id);
    run_update(*db, "UPDATE users SET failed_logins_since = 0 WHERE id = ?", user_id);
    auth->record_login(user_id, address, true);
    {
        auto stmt = db->prepare("UPDATE users SET last_ip = ?, last_seen_at = ? WHERE id = ?");
        stmt.bind_text(1, address);
        stmt.bind_int64(2, now_ms() / 1000);
        stmt.bind_int64(3, user_id);
        stmt.execute();
    }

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
        broadcast_online_users(nullptr);
        return;
    }
    send_initial_state(session);
}

void OrvaneServer::send_initial_state(ClientSession& session) {
    const uint32_t user_id = session.user_id;
    run_update(*db, "UPDATE users SET presence = 0, status_text = '' WHERE id = ?", user_id);
    channels->user_join(GENERAL_CHANNEL_ID, user_id);
    session.joined_channels.insert(GENERAL_CHANNEL_ID);

    for (const FriendInfo& f : friends->get_friend_list(user_id)) {
        if (!is_friend(f)) continue;
        to_user(*this, f.user_id, MessageType::FriendStatusUpdate, FriendStatusUpdate{user_id, true});
    }
    send_user_block_list(session);

    DmHistorySync history;
    history.messages = dm_relay->get_pending(user_id);
    for (DmDeliver& m : history.messages) {
        auto stmt = db->prepare("SELECT emoji_id, user_id FROM dm_message_reactions WHERE dm_message_id = ? ORDER BY id");
        if (!stmt.valid()) continue;
        stmt.bind_int64(1, static_cast<int64_t>(m.message_id));
        std::map<std::string, ReactionInfo> by_emoji;
        while (stmt.step()) {
            ReactionInfo& r = by_emoji[stmt.col_text(0)];
            r.emoji_id = stmt.col_text(0);
            r.user_ids.push_back(static_cast<uint32_t>(stmt.col_int64(1)));
            r.count = static_cast<uint16_t>(r.user_ids.size());
        }
        for (auto& [emoji, reaction] : by_emoji) m.reactions.push_back(std::move(reaction));
    }
    if (!history.messages.empty()) {
        reply(*this, session, MessageType::DmHistorySync, history);
    }

    for (const DmRelay::Conversation& c : dm_relay->get_conversations(user_id)) {
        auto stmt = db->prepare("SELECT user_id, last_read_msg FROM dm_read_receipts WHERE conversation_id = ?");
        if (!stmt.valid()) continue;
        stmt.bind_int64(1, static_cast<int64_t>(c.id));
        while (stmt.step()) {
            reply(*this, session, MessageType::DmReadReceiptSync,
                  DmReadReceiptSync{c.id, static_cast<uint32_t>(stmt.col_int64(0)),
                                    static_cast<uint64_t>(stmt.col_int64(1))});
        }
    }

    send_channel_read_markers_sync(session);
    send_server_capabilities(session);
    send_user_mutes_sync(session);
    broadcast_online_users(nullptr);
    send_my_permissions(session);
    send_slash_commands(&session);
    notify_report_count(&session);
    send_custom_emoji_list(session);
    send_p2p_config(session);
    send_server_icon(session);
    send_server_banner(session);
    handle_file_whitelist_get(session);
    if (!config.theme_name.empty()) {
        reply(*this, session, MessageType::ServerThemeMessage,
              ServerThemeMessage{config.theme_name, config.theme_colors});
    }
    send_motd(session);
    send_member_gate_state(session);

    // One snapshot for voice and video.
    const std::vector<ClientSession*> all = connections->get_all_sessions();
    std::set<uint32_t> voice_channels;
    for (ClientSession* s : all) {
        if (s->authenticated && s->voice_channel_id != 0) voice_channels.insert(s->voice_channel_id);
    }
    for (uint32_t channel_id : voice_channels) {
        VoiceUserList list;
        list.channel_id = channel_id;
        for (ClientSession* s : all) {
            if (!s->authenticated || s->voice_channel_id != channel_id) continue;
            VoiceStateUpdate member;
            member.user_id = s->user_id;
            member.channel_id = channel_id;
            member.username = s->username;
            member.voice_token = voice_token_for(session, *s);
            list.members.push_back(std::move(member));
        }
        reply(*this, session, MessageType::VoiceUserList, list);
    }
    for (ClientSession* s : all) {
        if (!s->authenticated || !s->video_active || s->user_id == user_id) continue;
        VideoStreamStarted started;
        started.channel_id = s->voice_channel_id;
        started.user_id = s->user_id;
        started.username = s->username;
        started.video_token = video_token_for(session, *s);
        started.width = s->video_width;
        started.height = s->video_height;
        started.video_flag = s->video_flag;
        started.video_byte = 0;
        reply(*this, session, MessageType::VideoStreamStarted, started);
    }
}

}  // namespace orvane::server
