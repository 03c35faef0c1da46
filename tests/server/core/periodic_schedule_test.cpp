#include "server/core/periodic_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/orvane_server.h"

namespace orvane::server {
namespace {

// Three tasks like the loop's: a fixed interval, one that follows a setting,
// and one that only runs while another setting is positive.
struct Fixture {
    int64_t timers[3] = {0, 0, 0};
    int64_t setting_interval = 30000;
    int32_t enabled_setting = 1;
    std::string log;

    std::vector<PeriodicTask> tasks() {
        auto record = [this](char c) { return [this, c](int64_t) { log += c; }; };
        return {
            {"a", &timers[0], [] { return int64_t{60000}; }, {}, record('a')},
            {"b", &timers[1], [this] { return setting_interval; }, {}, record('b')},
            {"c", &timers[2], [] { return int64_t{15000}; }, [this] { return enabled_setting > 0; }, record('c')},
        };
    }
};

TEST(PeriodicSchedule, RunsDueTasksInTableOrderOnAnInjectedClock) {
    Fixture f;
    f.enabled_setting = 0;
    struct Step {
        int64_t now;
        int32_t enabled;
        const char* ran;
    };
    // Strict boundaries: exactly one interval after the last run is not due.
    const Step steps[] = {
        {1'000'000, 0, "ab"},  // first pass runs everything enabled (timers start at 0)
        {1'015'001, 0, ""},    // c is disabled and keeps its timer
        {1'015'002, 1, "c"},   // enabled again: due at once
        {1'030'000, 1, ""},    // b: exactly 30000 after its run is not due
        {1'030'001, 1, "b"},
        {1'030'002, 1, ""},    // c: exactly 15000
        {1'030'003, 1, "c"},
        {1'060'000, 1, "c"},   // a: exactly 60000
        {1'060'001, 1, "a"},
    };
    for (const Step& s : steps) {
        f.enabled_setting = s.enabled;
        f.log.clear();
        run_due_tasks(f.tasks(), s.now);
        EXPECT_EQ(f.log, s.ran) << "at " << s.now;
    }
    EXPECT_EQ(f.timers[0], 1'060'001);
    EXPECT_EQ(f.timers[2], 1'060'000);
}

TEST(PeriodicSchedule, IntervalIsReadAtEveryPass) {
    Fixture f;
    run_due_tasks(f.tasks(), 100'000);
    f.log.clear();
    f.setting_interval = 1000;  // a runtime change takes effect on the next pass
    run_due_tasks(f.tasks(), 101'001);
    EXPECT_EQ(f.log, "b");
}

// The server's own table: pass order, intervals from the configuration (in
// ms, widened before multiplying) and the tasks that depend on a setting.
TEST(PeriodicSchedule, ServerTableOrderIntervalsAndConditions) {
    ServerConfig config;
    config.thread_sweep_interval_sec = 2'000'000;  // x 1000 overflows 32 bits
    config.scheduled_sweep_interval_ms = 12345;
    config.retention_sweep_interval_sec = 7200;
    config.thread_expiry_hours = 0;
    config.message_retention_days = 3;
    OrvaneServer server(config);
    const std::vector<PeriodicTask> tasks = server.periodic_tasks();

    struct Expected {
        const char* name;
        int64_t interval_ms;
        bool enabled;
        int64_t* timer;
    };
    const Expected expected[] = {
        {"rate-limiter clean-up", 60000, true, &server.last_rate_cleanup_ms},
        {"thread expiry", 2'000'000'000LL, false, &server.last_thread_sweep_ms},
        {"scheduled messages", 12345, true, &server.last_scheduled_sweep_ms},
        {"expired bans", 60000, true, &server.last_ban_sweep_ms},
        {"expired polls", 30000, true, &server.last_poll_sweep_ms},
        {"expired timed roles", 30000, true, &server.last_role_sweep_ms},
        {"message retention", 7'200'000, true, &server.last_retention_sweep_ms},
        {"session check", 15000, true, &server.last_session_check_ms},
        {"connection-log purge", 1'800'000, true, &server.last_conn_log_purge_ms},
    };
    ASSERT_EQ(tasks.size(), std::size(expected));
    for (size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(tasks[i].name, expected[i].name);
        EXPECT_EQ(tasks[i].interval_ms(), expected[i].interval_ms);
        EXPECT_EQ(!tasks[i].enabled || tasks[i].enabled(), expected[i].enabled);
        EXPECT_EQ(tasks[i].timer_ms, expected[i].timer);
    }
    server.config.thread_expiry_hours = 1;
    server.config.message_retention_days = 0;
    EXPECT_TRUE(tasks[1].enabled());
    EXPECT_FALSE(tasks[6].enabled());
}

}  // namespace
}  // namespace orvane::server
