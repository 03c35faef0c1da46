// The gating rules as pure tables: waits in words, why a member may not post
// yet, and what trimming takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/member_gate.h"

namespace orvane::server::admin {
namespace {

// Minute and hour in milliseconds, the unit format_wait takes.
constexpr int64_t MIN = 60000;
constexpr int64_t HOUR = 3600000;

// Waits round up to whole minutes with a floor of one, so -5, 0 and 45 s all read "1 minute",
// while 60001 ms reads "2 minutes". 59 min + 1 ms rounds to 60 minutes and prints "1 hour" with no
// zero-minute part. Units are singular at 1.
TEST(FormatWait, Table) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {-5, "1 minute"},
        {0, "1 minute"},
        {45000, "1 minute"},
        {MIN, "1 minute"},
        {MIN + 1, "2 minutes"},
        {59 * MIN, "59 minutes"},
        {59 * MIN + 1, "1 hour"},
        {HOUR + 1, "1 hour 1 minute"},
        {90 * MIN, "1 hour 30 minutes"},
        {24 * HOUR, "24 hours"},
        {2 * HOUR + 2 * MIN, "2 hours 2 minutes"},
    };
    for (const auto& [wait, text] : cases) EXPECT_EQ(format_wait(wait), text) << wait;
}

// Configs list, in order, lockdown, slow floor, new-member hours, minimum account age in minutes,
// rules required and rules version; a status is creation time, accepted version and exemption.
// Example: 4 minutes into a 10-minute age rule leaves "6 minutes". 90 minutes into a 24-hour
// lockdown hold leaves 22 h 30 min.
TEST(PostingBlockReason, Table) {
    constexpr int64_t CREATED = 1'000'000'000'000;
    struct Case {
        const char* name;
        MemberGateConfig config;
        MemberStatus status;
        int64_t now;
        std::string reason;
    };
    const MemberGateConfig open{};
    const MemberGateConfig rules{false, 0, 0, 0, true, 3};
    const MemberGateConfig aged{false, 0, 0, 10, false, 0};
    const MemberGateConfig lockdown{true, 30, 24, 0, false, 0};
    // A 1-hour lockdown hold against a 60-minute age rule is a tie, which names the lockdown. A
    // 120-minute age rule outlasts it and names the new account.
    const MemberGateConfig both{true, 30, 1, 60, false, 0};  // the lockdown ties with the age
    const MemberGateConfig longer_age{true, 30, 1, 120, false, 0};
    const std::string lock = LOCKDOWN_HOLD_TEXT;
    const std::string fresh = NEW_ACCOUNT_HOLD_TEXT;
    const std::vector<Case> cases = {
        {"nothing holds", open, {CREATED, 0, false}, CREATED, ""},
        {"rules not accepted", rules, {CREATED, 2, false}, CREATED + HOUR, RULES_PENDING_TEXT},
        {"rules accepted", rules, {CREATED, 3, false}, CREATED, ""},
        {"a later version accepted", rules, {CREATED, 4, false}, CREATED, ""},
        {"rules before the age", MemberGateConfig{false, 0, 0, 10, true, 1}, {CREATED, 0, false}, CREATED,
         RULES_PENDING_TEXT},
        {"young account", aged, {CREATED, 0, false}, CREATED + 4 * MIN, fresh + " You can post in 6 minutes."},
        {"old enough", aged, {CREATED, 0, false}, CREATED + 10 * MIN, ""},
        {"lockdown holds", lockdown, {CREATED, 0, false}, CREATED + 90 * MIN,
         lock + " You can post in 22 hours 30 minutes."},
        {"tie names the lockdown", both, {CREATED, 0, false}, CREATED, lock + " You can post in 1 hour."},
        {"the age outlasts the lockdown", longer_age, {CREATED, 0, false}, CREATED, fresh + " You can post in 2 hours."},
        {"lockdown without new-member hours", MemberGateConfig{true, 30, 0, 0, false, 0}, {CREATED, 0, false},
         CREATED, ""},
        {"exempt", MemberGateConfig{true, 30, 24, 60, true, 9}, {CREATED, 0, true}, CREATED, ""},
        {"no creation time", lockdown, {0, 0, false}, CREATED, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(posting_block_reason(c.config, c.status, c.now), c.reason) << c.name;
}

// During lockdown the wait is the larger of the channel's value and the floor, 10 becomes 30 and
// 60 stays 60, unless the member bypasses it, which gives 0.
TEST(EffectiveSlowMode, LockdownRaisesUnlessBypassed) {
    const MemberGateConfig calm{false, 30, 24, 0, false, 0};
    const MemberGateConfig lockdown{true, 30, 24, 0, false, 0};
    EXPECT_EQ(effective_slow_mode_sec(10, calm, false), 10u);
    EXPECT_EQ(effective_slow_mode_sec(10, lockdown, false), 30u);
    EXPECT_EQ(effective_slow_mode_sec(60, lockdown, false), 60u);
    EXPECT_EQ(effective_slow_mode_sec(60, lockdown, true), 0u);
}

// Only space, tab, CR and LF are stripped, and only at the ends. Vertical tab and form feed stay
// even when the outer blanks around them are removed.
TEST(Trim, OnlySpacesTabsAndLineBreaksAtTheEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\t word \r\n", "word"},
        {"a \t b", "a \t b"},  // blanks inside stay
        {" \t\r\n \n", ""},
        {"", ""},
        {"\vword\f", "\vword\f"},
        {" \vword\f\n", "\vword\f"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim(text), trimmed) << text;
}

}  // namespace
}  // namespace orvane::server::admin
