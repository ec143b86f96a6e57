#include "platform/HVProcessTable.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

namespace {

// Renames the test process for the life of the object (the kernel cuts the name).
class ProcessName {
 public:
  explicit ProcessName(const char *name) {
    prctl(PR_GET_NAME, saved_);
    prctl(PR_SET_NAME, name);
  }
  ~ProcessName() { prctl(PR_SET_NAME, saved_); }

 private:
  char saved_[17] = {};
};

TEST(HVProcessTableTest, FindsCommandNamesAsTheKernelCutsThem) {
  ProcessName renamed("halvo-long-command-name");
  struct Case {
    const char *name;
    bool running;
  };
  const Case cases[] = {
      {"halvo-long-command-name", true},  // cut to "halvo-long-comm" like the kernel's copy
      {"halvo-long-comm", true},
      {"halvo-long-com", false},   // a prefix is no match
      {"halvo-long-commX", true},  // the 16th byte is beyond what the kernel keeps
      {"", false},
      {"ptpcamerad-not-here", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HVProcessTable::isRunning(c.name), c.running);
  }
}

}  // namespace
