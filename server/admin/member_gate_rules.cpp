// The pure gating rules: no state, no clock of their own.
#include <algorithm>

#include "server/admin/member_gate.h"

namespace orvane::server::admin {

namespace {

constexpr int64_t MINUTE_MS = 60000;
constexpr int64_t HOUR_MS = 3600000;

std::string count_of(int64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Widens the hours to int64 before multiplying so a large hour count cannot overflow 32 bits;
// created_at 1,000,000 with 24 hours gives 1,000,000 + 86,400,000 = 87,400,000.
int64_t lockdown_end(const MemberGateConfig& config, const MemberStatus& status) {
    return status.created_at + int64_t{config.lockdown_new_member_hours} * HOUR_MS;
}

// A lockdown with zero new-member hours puts no age hold on anyone; it can still raise slow mode
// through effective_slow_mode_sec.
bool lockdown_holds(const MemberGateConfig& config) {
    return config.lockdown && config.lockdown_new_member_hours != 0;
}

}  // namespace

int64_t post_allowed_at(const MemberGateConfig& config, const MemberStatus& status) {
    // Exempt members and accounts with no known creation time (0 or negative) are never held by
    // age.
    if (status.exempt || status.created_at <= 0) return 0;
    int64_t at = config.min_account_age_min != 0
                     ? status.created_at + int64_t{config.min_account_age_min} * MINUTE_MS
                     : 0;
    // Both holds apply at once, so the later deadline wins.
    if (lockdown_holds(config)) at = std::max(at, lockdown_end(config, status));
    return at;
}

bool rules_pending(const MemberGateConfig& config, const MemberStatus& status) {
    // Comparing versions means raising rules_version makes every member who accepted an older
    // version pending again.
    return config.rules_set && !status.exempt && status.accepted_rules_version < config.rules_version;
}

uint32_t effective_slow_mode_sec(uint32_t channel_sec, const MemberGateConfig& config, bool bypass) {
    if (bypass) return 0;
    if (!config.lockdown) return channel_sec;
    // The lockdown floor only raises the channel's value: channel 5 with floor 30 gives 30,
    // channel 60 with floor 30 stays 60.
    return std::max(channel_sec, config.lockdown_slowmode_sec);
}

std::string format_wait(int64_t wait_ms) {
    // Any wait up to one minute, including zero or negative, reads as "1 minute".
    if (wait_ms <= MINUTE_MS) return count_of(1, "minute");
    // Rounds up to whole minutes: 61,000 ms gives 2.
    const int64_t minutes = (wait_ms + MINUTE_MS - 1) / MINUTE_MS;
    // Past 59 minutes the text switches to hours: 90 minutes gives "1 hour 30 minutes", and 120
    // gives "2 hours" with no minute part.
    if (wait_ms <= 59 * MINUTE_MS) return count_of(minutes, "minute");
    std::string text = count_of(minutes / 60, "hour");
    if (minutes % 60 != 0) text.append(" ").append(count_of(minutes % 60, "minute"));
    return text;
}

std::string posting_block_reason(const MemberGateConfig& config, const MemberStatus& status, int64_t now_ms) {
    // The rules come first, so a member held both ways is first told to accept the rules.
    if (rules_pending(config, status)) return RULES_PENDING_TEXT;
    const int64_t allowed = post_allowed_at(config, status);
    // An allowed time of 0 means no hold, so any clock value passes.
    if (now_ms >= allowed) return "";
    // A tie with the minimum age still names the lockdown.
    const bool by_lockdown = lockdown_holds(config) && allowed == lockdown_end(config, status);
    return std::string(by_lockdown ? LOCKDOWN_HOLD_TEXT : NEW_ACCOUNT_HOLD_TEXT) + " You can post in " +
           format_wait(allowed - now_ms) + ".";
}

std::string trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Text made only of these blanks, or empty text, gives an empty result.
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

}  // namespace orvane::server::admin
