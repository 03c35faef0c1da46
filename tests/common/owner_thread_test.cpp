#include "common/owner_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvane {
namespace {

TEST(OwnerThread, FirstThreadToCheckOwnsUntilReleased) {
    OwnerThread owner("queue");
    EXPECT_TRUE(owner.is_owner());
    EXPECT_TRUE(owner.is_owner());

    bool other = true;
    std::thread([&] { other = owner.is_owner(); }).join();
    EXPECT_FALSE(other);

    // Handed on: the next thread to check takes it, and the first no longer owns it.
    owner.release();
    std::thread([&] { other = owner.is_owner(); }).join();
    EXPECT_TRUE(other);
    EXPECT_FALSE(owner.is_owner());
}

TEST(OwnerThreadDeathTest, CheckFromAnotherThreadAbortsInACheckingBuild) {
    if (!ORVANE_OWNER_CHECKS_ON) GTEST_SKIP() << "checks are compiled out of this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OwnerThread owner("channel table");
    owner.check();
    EXPECT_DEATH(std::thread([&] { owner.check(); }).join(),
                 "channel table touched from a thread that does not own it");
}

}  // namespace
}  // namespace orvane
