// The duplicate filter's bounds: a flood of distinct numbers inside the window holds at most
// kCapacity of them, oldest forgotten first, and duplicates among the held ones are still caught.
// The window rule itself is tested through the node (user_message_test.cpp).
#include "net/session/duplicate_filter.h"

#include <gtest/gtest.h>

namespace Varnok {
namespace {

TEST(DuplicateFilterTest, AFloodOfDistinctNumbersStaysBoundedAndRecentDuplicatesAreCaught) {
    DuplicateFilter filter;
    constexpr std::uint32_t kNow = 1000;
    constexpr std::uint32_t kFlood = DuplicateFilter::kCapacity * 4;
    for (std::uint32_t s = 1; s <= kFlood; ++s) {
        ASSERT_FALSE(filter.Seen(s, kNow + s / 1024)) << s;  // all inside one window
        ASSERT_LE(filter.Size(), DuplicateFilter::kCapacity);
    }
    EXPECT_EQ(filter.Size(), DuplicateFilter::kCapacity);
    EXPECT_TRUE(filter.Seen(kFlood, kNow + 80));  // the newest numbers are still duplicates
    EXPECT_TRUE(filter.Seen(kFlood - DuplicateFilter::kCapacity + 1, kNow + 80));
    EXPECT_FALSE(filter.Seen(kFlood - DuplicateFilter::kCapacity, kNow + 80));  // the oldest went
    filter.Clear();
    EXPECT_EQ(filter.Size(), 0u);
    EXPECT_FALSE(filter.Seen(kFlood, kNow));
}

TEST(DuplicateFilterTest, AgesAreCountedAcrossTheClocksWrap) {
    DuplicateFilter filter;
    EXPECT_FALSE(filter.Seen(1, 0xFFFFFF00u));
    EXPECT_FALSE(filter.Seen(2, 0x100u));  // 512 ms later
    EXPECT_TRUE(filter.Seen(1, 0x100u));
    EXPECT_FALSE(filter.Seen(3, 0x100u + DuplicateFilter::kWindowMs));  // 1 is above the window now
    EXPECT_FALSE(filter.Seen(1, 0x100u + DuplicateFilter::kWindowMs));
    EXPECT_TRUE(filter.Seen(2, 0x100u + DuplicateFilter::kWindowMs));  // 2 is exactly at it: kept
}

}  // namespace
}  // namespace Varnok
