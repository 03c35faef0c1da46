// The social stores' tests share one real database file and a few members.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/test_database.h"

namespace orvane::server::test {

class SocialStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tdb.ready()); }

    Database& db() { return tdb.db(); }

    // A user row gone from under the rows that still name it, as an older
    // database without enforced foreign keys may hold.
    void drop_user_row(uint32_t id) {
        ASSERT_TRUE(db().execute("PRAGMA foreign_keys = OFF"));
        ASSERT_TRUE(db().execute(("DELETE FROM users WHERE id = " + std::to_string(id)).c_str()));
        ASSERT_TRUE(db().execute("PRAGMA foreign_keys = ON"));
    }

    int64_t count(const std::string& table_and_filter) {
        return scalar(db(), "SELECT COUNT(*) FROM " + table_and_filter);
    }

    TestDatabase tdb;
};

}  // namespace orvane::server::test
