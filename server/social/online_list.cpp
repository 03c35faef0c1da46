// The online-user list every logged-in member keeps, and its pacing.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/clock.h"
#include "common/packet.h"
#include "server/auth/account_store.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/social/friend_manager.h"
#include "server/social/online_list.h"
#include "server/social/profile_store.h"

namespace orvane::server {

namespace social {

namespace {

// A listed session with this presence gets online = false, but its entry stays in the list.
constexpr uint8_t PRESENCE_INVISIBLE = 3;

// The pacer is a member of the FriendManager, so every function here reaches the same instance
// through the server.
OnlineListPacer& pacer_of(OrvaneServer& server) { return server.friends->online_list_pacer; }

bool holds(const std::vector<uint32_t>& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The database layer logs a failure.
void store_held(OrvaneServer& server, const OnlineListPacer::HeldStatus& h) {
    accounts::set_presence(*server.db, h.user_id, h.presence, h.status_text);
}

}  // namespace

// Filters by session id against the leaving set, so a user with two sessions yields two entries
// and loses only the departing one.
std::vector<ClientSession*> online_sessions(OrvaneServer& server) {
    const std::vector<uint32_t>& leaving = pacer_of(server).leaving();
    std::vector<ClientSession*> listed;
    for (ClientSession* s : server.connections->get_all_sessions()) {
        if (s->authenticated && !holds(leaving, s->id)) listed.push_back(s);
    }
    return listed;
}

// Any change clears current_, so a session sent the list directly no longer counts as holding the
// latest one and the paced list reaches it again. Leaving ids accumulate until sent() replaces
// them.
void OnlineListPacer::mark(uint32_t leaving) {
    dirty_ = true;
    current_.clear();
    if (leaving != 0) leaving_.push_back(leaving);
}

// Forgetting first keeps at most one held choice per user; the new one starts unshown, so its
// release marks the list unless a list carries it first.
void OnlineListPacer::hold(uint32_t user_id, uint8_t presence, std::string status_text) {
    forget_held(user_id);
    held_.push_back(HeldStatus{user_id, presence, std::move(status_text), false});
}

void OnlineListPacer::forget_held(uint32_t user_id) {
    std::erase_if(held_, [user_id](const HeldStatus& h) { return h.user_id == user_id; });
}

const OnlineListPacer::HeldStatus* OnlineListPacer::held_choice(uint32_t user_id) const {
    for (const HeldStatus& h : held_) {
        if (h.user_id == user_id) return &h;
    }
    return nullptr;
}

// Example: last list at 1000 ms, now 1150, marked: left = 200 - 150 = 50, so 50 with a cap of 100,
// or 30 with a cap of 30; at 1250 left is negative and clamps to 0.
int OnlineListPacer::wait_ms(int64_t now_ms, int cap) const {
    if (!dirty_ || !sent_once_) return dirty_ ? 0 : cap;
    const int64_t left = MIN_GAP_MS - (now_ms - last_sent_ms_);
    return static_cast<int>(std::clamp<int64_t>(left, 0, cap));
}

void OnlineListPacer::sent(int64_t now_ms, std::vector<uint32_t> lingering) {
    dirty_ = false;
    sent_once_ = true;
    last_sent_ms_ = now_ms;
    // Replacing leaving_ rather than clearing it keeps a departing session out of the next list
    // too while it is still in the connection table.
    leaving_ = std::move(lingering);
    current_.clear();
    for (HeldStatus& h : held_) h.shown = true;  // the list showed every held choice (read_online_list)
}

UserListResponse read_online_list(OrvaneServer& server, const std::vector<ClientSession*>& listed) {
    std::vector<uint64_t> ids;
    ids.reserve(listed.size());
    for (const ClientSession* s : listed) ids.push_back(s->user_id);  // a user with two sessions is bound twice

    // One read for every listed id, duplicates included; a user missing from the map keeps
    // UserInfo's defaults below.
    std::unordered_map<uint32_t, ListedProfile> profiles = listed_profiles(*server.db, ids);
    // A choice past the bucket is not stored yet: the list shows it all the same.
    for (const OnlineListPacer::HeldStatus& h : pacer_of(server).held()) {
        if (auto it = profiles.find(h.user_id); it != profiles.end()) {
            it->second.presence = h.presence;
            it->second.status_text = h.status_text;
        }
    }

    UserListResponse list;
    list.users.reserve(listed.size());
    for (const ClientSession* s : listed) {
        UserInfo u;
        u.user_id = s->user_id;
        u.username = s->username;
        if (auto it = profiles.find(s->user_id); it != profiles.end()) {
            u.has_avatar = it->second.has_avatar;
            u.bio = it->second.bio;
            u.presence = it->second.presence;
            u.status_text = it->second.status_text;
        }
        // Set after the profile copy, so a held invisible choice also lists the user as offline.
        u.online = u.presence != PRESENCE_INVISIBLE;
        list.users.push_back(std::move(u));
    }
    return list;
}

void hide_profiles(UserListResponse& list) {
    for (UserInfo& u : list.users) {
        u.bio.clear();
        u.status_text.clear();
    }
}

bool may_view_profiles(OrvaneServer& server, uint32_t user_id) {
    return auth::has_server_right(server, user_id, VIEW_PROFILES);
}

// Receivers and the lingering set are taken before sent() clears current_ and replaces leaving_;
// sent() runs even with no receiver, so the mark is cleared either way.
void send_online_list(OrvaneServer& server) {
    OnlineListPacer& pacer = pacer_of(server);
    const std::vector<ClientSession*> listed = online_sessions(server);
    std::vector<ClientSession*> receivers;
    // Sessions answered directly by list_new_session since the last change are skipped.
    for (ClientSession* s : listed) {
        if (!holds(pacer.current(), s->id)) receivers.push_back(s);
    }
    std::vector<uint32_t> lingering;
    for (uint32_t id : pacer.leaving()) {
        if (server.connections->get_session(id)) lingering.push_back(id);
    }
    pacer.sent(steady_ms(), std::move(lingering));
    if (receivers.empty()) return;

    UserListResponse list = read_online_list(server, listed);
    const auto type = static_cast<uint16_t>(MessageType::UserListResponse);
    // One frame each, shared by every receiver's write queue.
    const SharedFrame full = std::make_shared<const std::vector<uint8_t>>(build_packet(type, payload_of(list)));
    SharedFrame plain;  // framed when the first receiver needs it
    std::unordered_map<uint32_t, bool> viewers;  // by user: one role check each
    for (ClientSession* s : receivers) {
        // try_emplace reports whether this user was seen before; only then is the right looked up,
        // so two sessions of one user cost one check.
        auto [it, fresh] = viewers.try_emplace(s->user_id, false);
        if (fresh) it->second = may_view_profiles(server, s->user_id);
        if (it->second) {
            s->send_packet(full);
            continue;
        }
        // The full frame was built before this point, so hide_profiles editing the list in place
        // cannot reach it.
        if (!plain) {
            hide_profiles(list);
            plain = std::make_shared<const std::vector<uint8_t>>(build_packet(type, payload_of(list)));
        }
        s->send_packet(plain);
    }
}

void list_new_session(OrvaneServer& server, ClientSession& session) {
    OnlineListPacer& pacer = pacer_of(server);
    pacer.mark(0);
    if (pacer.due(steady_ms())) {
        send_online_list(server);
        return;
    }
    UserListResponse list = read_online_list(server, online_sessions(server));
    if (!may_view_profiles(server, session.user_id)) hide_profiles(list);
    reply(server, session, MessageType::UserListResponse, list);
    // Must follow mark(0), which clears current_; recording first would be wiped and the session
    // would get the list twice.
    pacer.got_latest(session.id);
}

void hold_status_change(OrvaneServer& server, uint32_t user_id, uint8_t presence, std::string status_text) {
    pacer_of(server).hold(user_id, presence, std::move(status_text));
}

void store_status_change(OrvaneServer& server, uint32_t user_id, uint8_t presence, std::string_view status_text) {
    pacer_of(server).forget_held(user_id);
    // The database layer logs a failure.
    accounts::set_presence(*server.db, user_id, presence, status_text);
}

// Stores before forgetting, so the pointer from held_choice is used before erase_if removes its
// element.
void store_held_status(OrvaneServer& server, uint32_t user_id) {
    OnlineListPacer& pacer = pacer_of(server);
    if (const OnlineListPacer::HeldStatus* h = pacer.held_choice(user_id)) {
        store_held(server, *h);
        pacer.forget_held(user_id);
    }
}

void store_all_held_statuses(OrvaneServer& server) {
    // take_all_held empties the held vector, so no later release can store these choices again.
    const std::vector<OnlineListPacer::HeldStatus> held = pacer_of(server).take_all_held();
    if (held.empty()) return;
    Transaction tx(*server.db);  // one commit for all
    for (const OnlineListPacer::HeldStatus& h : held) store_held(server, h);
    tx.commit();
}

// Released choices are stored before the due check, so a list marked by an unshown release can
// leave in this same call once the gap has passed.
void send_online_list_if_due(OrvaneServer& server) {
    OnlineListPacer& pacer = pacer_of(server);
    if (!pacer.held().empty()) {
        // The token is spent as the choice is stored, as an unheld change spends it.
        pacer.release_held(
            [&server](uint32_t user_id) { return server.rate_limiter->allow(Rate::Status, std::to_string(user_id)); },
            [&server](const OnlineListPacer::HeldStatus& h) { store_held(server, h); });
    }
    if (pacer.due(steady_ms())) send_online_list(server);
}

int online_list_poll_timeout(OrvaneServer& server, int cap) {
    return pacer_of(server).wait_ms(steady_ms(), cap);
}

}  // namespace social

// A departing session passes itself; its session id joins the leaving set, so neither this list
// nor, while it lingers in the table, the next one reaches it. Profile and status changes pass
// null.
void OrvaneServer::broadcast_online_users(const ClientSession* skip) {
    social::OnlineListPacer& pacer = social::pacer_of(*this);
    pacer.mark(skip ? skip->id : 0);
    if (pacer.due(steady_ms())) social::send_online_list(*this);
}

}  // namespace orvane::server
