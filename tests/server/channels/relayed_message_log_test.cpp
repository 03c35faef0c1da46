/*
 * Exercises RelayedMessageLog as a bounded map from message id to entry. Entries are evicted from
 * the front in the order they were remembered, when the count passes MAX_ENTRIES or when an entry
 * is more than MAX_AGE_MS older than the newest one. Remembering an id again replaces its entry.
 * hash turns a payload into a fixed hex digest.
 */
#include "server/channels/relayed_message_log.h"

#include <gtest/gtest.h>

namespace orvane::server::test {
namespace {

// Every entry gets the same channel, sender and name, so tests differ only in timestamp.
RelayedMessageLog::Entry at(int64_t ms) {
    RelayedMessageLog::Entry e;
    e.channel_id = 3;
    e.sender_id = 7;
    e.sender_name = "ann";
    e.timestamp = ms;
    return e;
}

TEST(RelayedMessageLogTest, CountBound) {
    RelayedMessageLog log;
    // MAX_ENTRIES + 1 ids are remembered, so exactly one goes, the first.
    for (uint64_t id = 1; id <= RelayedMessageLog::MAX_ENTRIES + 1; ++id) log.remember(id, at(1000));
    EXPECT_EQ(log.lookup(1), nullptr);
    EXPECT_NE(log.lookup(2), nullptr);
    EXPECT_NE(log.lookup(RelayedMessageLog::MAX_ENTRIES + 1), nullptr);
    EXPECT_EQ(log.size(), RelayedMessageLog::MAX_ENTRIES);
}

TEST(RelayedMessageLogTest, AgeCountsBackFromTheNewest) {
    const int64_t week = RelayedMessageLog::MAX_AGE_MS;
    RelayedMessageLog log;
    log.remember(1, at(5000));
    log.remember(2, at(5000 + week));  // exactly seven days newer: kept
    ASSERT_NE(log.lookup(1), nullptr);
    EXPECT_EQ(log.lookup(1)->sender_name, "ann");
    log.remember(3, at(5000 + week + 1));  // one ms more: the oldest goes
    EXPECT_EQ(log.lookup(1), nullptr);
    EXPECT_NE(log.lookup(2), nullptr);
    EXPECT_EQ(log.lookup(99), nullptr);
}

// Entry 4 at week+1 makes entry 1 (age week+1) too old. Entry 2 (age 1) is within bounds, so
// eviction stops there, and entry 3, though also week+1 old, survives behind it.
TEST(RelayedMessageLogTest, EvictionStopsAtTheFirstEntryWithinBounds) {
    const int64_t week = RelayedMessageLog::MAX_AGE_MS;
    RelayedMessageLog log;
    log.remember(1, at(0));
    log.remember(2, at(week));
    log.remember(3, at(0));  // older, but behind a young entry
    log.remember(4, at(week + 1));
    EXPECT_EQ(log.lookup(1), nullptr);
    EXPECT_NE(log.lookup(2), nullptr);
    EXPECT_NE(log.lookup(3), nullptr);  // order is by remembering, not by time
    EXPECT_NE(log.lookup(4), nullptr);
}

TEST(RelayedMessageLogTest, RememberedTwiceKeepsTheSecond) {
    RelayedMessageLog log;
    log.remember(1, at(10));
    RelayedMessageLog::Entry second = at(20);
    second.recipient_id = 9;
    log.remember(1, second);
    ASSERT_NE(log.lookup(1), nullptr);
    EXPECT_EQ(log.lookup(1)->recipient_id, 9u);
}

// Compares the digests of an empty payload and a three-byte payload against fixed lowercase hex
// strings.
TEST(RelayedMessageLogTest, HashIsSha256Hex) {
    EXPECT_EQ(RelayedMessageLog::hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(RelayedMessageLog::hash({'a', 'b', 'c'}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orvane::server::test
