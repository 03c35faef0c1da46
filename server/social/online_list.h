// The online list: who is logged in, one entry per session, with each
// member's presence, status text, bio and avatar flag.
//
// Every login, disconnect and profile change makes the whole list due again,
// and every logged-in session gets it. A burst of N logins would queue about
// N*N/2 lists, so changes are paced: a list leaves at once when the previous
// one left at least MIN_GAP_MS ago; otherwise the change is marked and the
// main loop sends one list, framed from the state then current, once the gap
// has passed. Every receiver still ends with the latest list.
//
// A member's status change is paced by the member's "status" bucket. A
// change the bucket lets pass is stored at once and makes the list due. One
// past it is held in memory, the member's latest choice replacing an earlier
// one: every list framed meanwhile shows it, and it is stored once the bucket
// lets the member pass (the main loop then marks the list too, unless a list
// has carried the choice before), when one of the member's sessions ends, or
// at shutdown. So a flood writes about one row per token, and the last choice
// is the one stored and shown.
//
// Main thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/protocol/presence_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::social {

// When the list may go out. Times are monotonic milliseconds (steady_ms).
class OnlineListPacer {
public:
    static constexpr int64_t MIN_GAP_MS = 200;

    // The list changed; `leaving` (a session id, 0 = none) must not receive
    // it: the session is on its way out.
    void mark(uint32_t leaving);
    // The session was just sent the list as it stands: the paced list may
    // pass it by, until the next change.
    void got_latest(uint32_t session_id) { current_.push_back(session_id); }
    // A marked change may go out now.
    bool due(int64_t now_ms) const { return dirty_ && (!sent_once_ || now_ms - last_sent_ms_ >= MIN_GAP_MS); }
    // How long the main loop may wait before a marked change is due: at
    // most `cap`, 0 when it is due now.
    int wait_ms(int64_t now_ms, int cap) const;
    // The list went out: nothing is marked any more. `lingering` are the
    // leaving sessions still in the connection table (the poll removes its
    // departures only after its loop): they stay out until they are gone.
    void sent(int64_t now_ms, std::vector<uint32_t> lingering = {});
    // A member's choice not stored yet; at most one per user, the latest.
    struct HeldStatus {
        uint32_t user_id = 0;
        uint8_t presence = 0;
        std::string status_text;
        bool shown = false;  // a list has carried it
    };
    // The user's choice waits for his bucket, replacing one he held before.
    void hold(uint32_t user_id, uint8_t presence, std::string status_text);
    // The user's held choice, if any, no longer held (it was stored, or a
    // newer choice was).
    void forget_held(uint32_t user_id);
    // Null when the user holds none.
    const HeldStatus* held_choice(uint32_t user_id) const;
    // Hands `store` the choice of each held user `may_pass` lets through
    // (each one asked once per call) and lets it go; marks the list when one
    // of them had not been shown yet. Returns whether one passed.
    template <class MayPass, class Store>
    bool release_held(MayPass&& may_pass, Store&& store) {
        bool any = false;
        bool unshown = false;
        std::erase_if(held_, [&](const HeldStatus& h) {
            if (!may_pass(h.user_id)) return false;
            store(h);
            any = true;
            unshown = unshown || !h.shown;
            return true;
        });
        if (unshown) mark(0);
        return any;
    }
    // Every held choice, no longer held: for a store at shutdown.
    std::vector<HeldStatus> take_all_held() { return std::exchange(held_, {}); }
    const std::vector<HeldStatus>& held() const { return held_; }
    const std::vector<uint32_t>& leaving() const { return leaving_; }
    const std::vector<uint32_t>& current() const { return current_; }
    bool marked() const { return dirty_; }

private:
    bool dirty_ = false;
    bool sent_once_ = false;
    int64_t last_sent_ms_ = 0;
    std::vector<uint32_t> leaving_;  // until the next list
    std::vector<uint32_t> current_;  // until the next change
    std::vector<HeldStatus> held_;   // choices past the bucket, not stored yet
};

// One entry per session, in the order given, with the profile fields of
// every listed user read by one statement (a user without a row, or a
// statement that cannot be prepared, gives the defaults), a held status
// choice in place of the stored one. Presence 3 (invisible) is listed as
// offline.
UserListResponse read_online_list(OrvaneServer& server, const std::vector<ClientSession*>& listed);
// The form for receivers who may not view profiles: no bio, no status text.
void hide_profiles(UserListResponse& list);
// Whether the user may see bios and status texts in the list.
bool may_view_profiles(OrvaneServer& server, uint32_t user_id);

// Every logged-in session that is not on its way out, in table order.
std::vector<ClientSession*> online_sessions(OrvaneServer& server);
// Sends the list now to every logged-in session except those leaving and
// those that already hold it, each of its two forms framed once; nothing
// when there is no receiver.
void send_online_list(OrvaneServer& server);
// A new session's place in the list. The session gets the list at once, as
// part of its initial state; the others get it when the pacer lets it go.
void list_new_session(OrvaneServer& server, ClientSession& session);
// The user's choice past his "status" bucket waits in memory for it.
void hold_status_change(OrvaneServer& server, uint32_t user_id, uint8_t presence, std::string status_text);
// Stores the user's choice now; one he held before is dropped, so it
// cannot land over this one later.
void store_status_change(OrvaneServer& server, uint32_t user_id, uint8_t presence, std::string_view status_text);
// Stores the user's held choice, if any: one of his sessions is ending.
void store_held_status(OrvaneServer& server, uint32_t user_id);
// Stores every held choice, in one transaction: the server is stopping.
void store_all_held_statuses(OrvaneServer& server);
// The main loop's hook: stores the held choices whose bucket lets them
// pass, and sends a marked change once it is due.
void send_online_list_if_due(OrvaneServer& server);
// The main loop's wait, shortened so a marked change leaves on time.
int online_list_poll_timeout(OrvaneServer& server, int cap);

}  // namespace orvane::server::social
