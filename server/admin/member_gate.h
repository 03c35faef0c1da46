// Member gating: who may post yet (rules accepted, account old enough, the
// lockdown's hold on new accounts) and which slow mode holds a member in a
// channel. The values are built afresh on every use from the settings and
// the session, so nothing on the posting path reads the database for them.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/core/server_fwd.h"

namespace orvane {
struct MemberGateState;
}

namespace orvane::server::admin {

struct MemberGateConfig {
    bool lockdown = false;
    uint32_t lockdown_slowmode_sec = 0;
    uint32_t lockdown_new_member_hours = 0;
    uint32_t min_account_age_min = 0;
    bool rules_set = false;  // the server has rules text
    uint32_t rules_version = 0;
};

struct MemberStatus {
    int64_t created_at = 0;  // ms, account creation; 0 = unknown
    uint32_t accepted_rules_version = 0;
    bool exempt = false;  // holds MODERATE_MESSAGES or KICK_USERS
};

inline constexpr const char* RULES_PENDING_TEXT =
    "Accept the server rules before you post (the Rules button above the channel list).";
inline constexpr const char* LOCKDOWN_HOLD_TEXT = "The server is in lockdown, and new accounts cannot post yet.";
inline constexpr const char* NEW_ACCOUNT_HOLD_TEXT = "New accounts cannot post yet on this server.";

// ---- pure rules
// Earliest time (ms) the member may post; 0 = no age hold. May lie in the past.
int64_t post_allowed_at(const MemberGateConfig& config, const MemberStatus& status);
bool rules_pending(const MemberGateConfig& config, const MemberStatus& status);
uint32_t effective_slow_mode_sec(uint32_t channel_sec, const MemberGateConfig& config, bool bypass);
// A wait in words: "1 minute", "59 minutes", "1 hour 30 minutes".
std::string format_wait(int64_t wait_ms);
// Why the member may not post yet; empty when it may.
std::string posting_block_reason(const MemberGateConfig& config, const MemberStatus& status, int64_t now_ms);
// `text` without spaces, tabs, CR and LF at either end; other blanks (a
// vertical tab, a form feed) count as text.
std::string trim(std::string_view text);

// ---- on the server
MemberGateConfig gate_config(const OrvaneServer& server);
MemberStatus member_status(OrvaneServer& server, const ClientSession& session);
// True when the member may post; otherwise the reason has gone to the session
// as a ServerNotice.
bool check_posting(OrvaneServer& server, ClientSession& session);
// Slow-mode seconds for the user in the channel: 0 for administrators and
// slow-mode bypassers; raised to the lockdown floor unless a moderator.
uint32_t slow_mode_sec_for(OrvaneServer& server, uint32_t user_id, uint32_t channel_id);

// The gate state `session` is sent (its own wait and acceptance). The session
// must be logged in.
MemberGateState gate_state_for(OrvaneServer& server, const ClientSession& session, int64_t now_ms);
// Every logged-in session its own gate state (OrvaneServer::send_member_gate_state
// sends one). Sessions whose states are alike share one frame.
void broadcast_member_gate_state(OrvaneServer& server);
// After the lockdown flag changed value: every session its state, then one
// notice saying so to all, then the console line.
void on_lockdown_changed(OrvaneServer& server);

}  // namespace orvane::server::admin
