// The settings store on a real file: a row and its absence stay apart, a key
// is replaced rather than doubled, and the full listing carries what was
// stored (besides the rows the migrations seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "server/admin/settings_store.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

TEST(SettingsStore, StoresReplacesAndListsByKey) {
    TestDatabase tdb;
    ASSERT_TRUE(tdb.ready());
    Database& db = tdb.db();

    EXPECT_EQ(admin::setting(db, "motd"), std::nullopt);
    ASSERT_TRUE(admin::store_setting(db, "motd", "hello"));
    ASSERT_TRUE(admin::store_setting(db, "motd", "welcome"));
    EXPECT_EQ(admin::setting(db, "motd"), "welcome");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM server_settings WHERE key = 'motd'"), 1);

    // The fingerprint keeps an empty stored value: it must read as a row.
    ASSERT_TRUE(admin::store_setting(db, "server_fingerprint", ""));
    EXPECT_EQ(admin::setting(db, "server_fingerprint"), std::string());
    // A value holding a zero byte or a quote comes back whole.
    const std::string odd("a'b\0c", 5);
    ASSERT_TRUE(admin::store_setting(db, "server_rules", odd));
    EXPECT_EQ(admin::setting(db, "server_rules"), odd);

    const auto all = admin::all_settings(db);
    ASSERT_TRUE(all.has_value());
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"motd", "welcome"},
                                     {"server_fingerprint", ""},
                                     {"server_rules", odd}}) {
        SCOPED_TRACE(key);
        EXPECT_NE(std::find(all->begin(), all->end(), std::pair(key, value)), all->end());
    }
}

}  // namespace
}  // namespace orvane::server::test
