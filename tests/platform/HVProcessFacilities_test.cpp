// The descriptor limit the service raises at start.
#include <sys/resource.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/HVProcessFacilities.h"

TEST(HVProcessFacilitiesTest, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // The soft limit may not exceed the hard one, or setrlimit fails, hence the min. The hard limit
  // stays untouched, because an unprivileged process could not raise it again.
  lowered.rlim_cur = std::min<rlim_t>(256, saved.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(HVProcessFacilities::descriptorLimit(), lowered.rlim_cur);

  EXPECT_EQ(HVProcessFacilities::raiseDescriptorLimit(), saved.rlim_max);
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(now.rlim_max, saved.rlim_max);
  // The limit belongs to the whole process, so later tests would inherit it.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}
