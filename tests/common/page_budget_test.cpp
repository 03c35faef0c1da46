// The page bound at its edges: bytes up to one under the frame bound, 65,535
// rows, the first row whatever its size, and lists too long for their count.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/page_budget.h"
#include "common/protocol/shared_records.h"

namespace orvane {
namespace {

TEST(PageBudgetTest, RowsJoinWhileTheFrameStaysUnderTheBound) {
    constexpr std::size_t room = PAGE_FRAME_BYTES - FRAME_HEADER_SIZE - 64;  // with the default reserve
    struct Case {
        const char* name;
        std::vector<std::size_t> rows;
        std::size_t taken;
    };
    const std::vector<Case> cases = {
        {"one byte under the bound", {room - 2, 1}, 2},
        {"reaching the bound", {room - 2, 2}, 1},
        {"a first row past the bound still goes", {3 * PAGE_FRAME_BYTES, 1}, 1},
        {"nothing after a refusal", {room, 1, 0}, 1},
    };
    for (const Case& c : cases) {
        PageBudget budget;
        std::size_t taken = 0;
        for (std::size_t bytes : c.rows) taken += budget.take(bytes) ? 1 : 0;
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(budget.cut(), c.taken < c.rows.size()) << c.name;
    }
}

TEST(PageBudgetTest, CountStopsAtItsType) {
    PageBudget budget(0);
    std::size_t taken = 0;
    while (budget.take(1)) ++taken;
    EXPECT_EQ(taken, PAGE_MAX_ROWS);
    EXPECT_TRUE(budget.cut());

    std::vector<ServerNotice> rows(PAGE_MAX_ROWS + 1);  // two bytes each
    EXPECT_TRUE(cut_to_page(rows));
    EXPECT_EQ(rows.size(), PAGE_MAX_ROWS);
    EXPECT_FALSE(cut_to_page(rows));
}

TEST(PageBudgetTest, ListsLongerThanTheirCountAreRefusedAndLoggedOnce) {
    std::atomic<int64_t> last{0};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(list_fits_count(65535, "[T]", "List", last));
    EXPECT_FALSE(list_fits_count(65536, "[T]", "List", last));
    EXPECT_FALSE(list_fits_count(70000, "[T]", "List", last));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[T] List of 65536 entries is longer than its count can carry; not sent\n");
}

}  // namespace
}  // namespace orvane
