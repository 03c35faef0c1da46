// Every table names its one owner store, and the name leads to a header in
// the source tree, so a rename or a typo in the schema's list shows here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/db/schema.h"

namespace orvane::server::test {
namespace {

TEST(TableOwners, EveryTableNamesAnExistingStoreHeader) {
    const std::filesystem::path source(ORVANE_SOURCE_DIR);
    for (const TableDef& t : schema_tables()) {
        SCOPED_TRACE(t.name);
        ASSERT_NE(t.owner, nullptr);
        const std::string owner = t.owner;
        ASSERT_FALSE(owner.empty());
        EXPECT_TRUE(owner.starts_with("server/")) << owner;
        EXPECT_EQ(std::filesystem::path(owner).extension(), "") << owner;
        EXPECT_TRUE(std::filesystem::is_regular_file(source / (owner + ".h"))) << owner << ".h";
    }
}

}  // namespace
}  // namespace orvane::server::test
