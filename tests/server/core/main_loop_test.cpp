// The main loop's own timed steps, run by a real pass: a thread idle past its
// expiry and a timed mute that ran out, as the members on the wire see them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/thread_records.h"
#include "server/auth/mute_type.h"
#include "server/auth/role_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/thread_manager.h"
#include "tests/support/two_members.h"

namespace orvane::server::test {
namespace {

using MainLoopSweeps = TwoMembers;

// Two threads are made idle by zeroing last_activity_at, and the expiry is set to one hour. The
// non-temporary one is archived and the temporary one (create_thread's fifth argument true) is
// deleted. Each change is broadcast to the channel, and the untouched thread stays unarchived.
TEST_F(MainLoopSweeps, DueThreadExpiryArchivesOrDeletesAndTellsTheChannel) {
    const uint32_t a = ann.session->user_id;
    const uint64_t parent = server.messages->store_message(GENERAL, a, "parent", now_ms(), 0, 0, 0, "");
    const uint64_t kept = server.threads->create_thread(GENERAL, parent, "kept", a, false, now_ms());
    const uint64_t temporary = server.threads->create_thread(GENERAL, parent, "temp", a, true, now_ms());
    const uint64_t fresh = server.threads->create_thread(GENERAL, parent, "fresh", a, false, now_ms());
    // A zero id from any of the three creations makes the product zero.
    ASSERT_NE(kept * temporary * fresh, 0u);
    exec("UPDATE threads SET last_activity_at = 0 WHERE id IN (" + std::to_string(kept) + ", " +
         std::to_string(temporary) + ")");
    server.config.thread_expiry_hours = 1;
    // Clears the creation broadcasts so that only frames from the sweep's pass are counted below.
    drain_all();

    server.last_thread_sweep_ms = 0;  // due on this pass
    server.run_pass();
    // The pong barrier gathers everything that pass sent to the other member.
    const std::vector<Frame> seen = frames_before_pong(*bob.client);
    const auto archived = decode_all<ThreadArchiveBroadcast>(seen, MessageType::ThreadArchiveBroadcast);
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].thread_id, kept);
    EXPECT_EQ(archived[0].channel_id, GENERAL);
    EXPECT_TRUE(archived[0].archived);
    const auto deleted = decode_all<ThreadDeleteBroadcast>(seen, MessageType::ThreadDeleteBroadcast);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].thread_id, temporary);
    EXPECT_EQ(deleted[0].channel_id, GENERAL);
    EXPECT_TRUE(server.threads->get_thread_info(kept).is_archived);
    EXPECT_FALSE(server.threads->get_thread_info(temporary).found);
    EXPECT_FALSE(server.threads->get_thread_info(fresh).is_archived);
}

// A text mute whose end time is already past is lifted on a forced mute check. The lift is
// broadcast with no muting user and recorded once in the audit log as timeout_expired.
TEST_F(MainLoopSweeps, DueMuteLiftIsAuditedAndBroadcast) {
    const uint32_t b = bob.session->user_id;
    ASSERT_TRUE(server.roles->set_mute(b, MuteType::Text, true, ann.session->user_id, now_ms() - 1, "spam"));
    ASSERT_TRUE(server.roles->is_text_muted(b));
    drain_all();

    server.last_mute_check_ms = 0;  // due on this pass
    server.run_pass();
    const auto lifted = decode_all<UserMuteBroadcast>(frames_before_pong(*ann.client), MessageType::UserMuteBroadcast);
    ASSERT_EQ(lifted.size(), 1u);
    EXPECT_EQ(lifted[0].user_id, b);
    // The lift reports Both, even though only a text mute was set.
    EXPECT_EQ(lifted[0].mute_type, static_cast<uint8_t>(MuteType::Both));
    EXPECT_FALSE(lifted[0].muted);
    EXPECT_EQ(lifted[0].muted_by, 0u);
    EXPECT_FALSE(server.roles->is_text_muted(b));
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = 'timeout_expired' AND target_id = " +
                                     std::to_string(b)),
              1);
}

}  // namespace
}  // namespace orvane::server::test
