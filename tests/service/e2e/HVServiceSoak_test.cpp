// The short soak: the full one runs from the benchmark program HVServiceSoak_bench.
#include "tests/service/e2e/HVServiceSoak.h"

#include <gtest/gtest.h>

namespace {

using namespace HVServiceE2E;

TEST(HVServiceSoakTest, FiftyCapturesAgainstABusyCameraLoseNothingAndLeakNothing) {
  SoakOptions options;
  options.captures = 50;
  const SoakResult result = runSoak(options);
  std::printf("%s", result.lines(options).c_str());
  EXPECT_TRUE(result.problems.empty()) << result.lines(options) << result.serviceLog;
  EXPECT_EQ(result.deletedWithoutDownload, 0);
  EXPECT_EQ(result.corruptDownloads, 0);
  // The faults struck, and the soak saw them: otherwise it proved nothing.
  EXPECT_GT(result.busyAnswers, 0u);
  EXPECT_GT(result.cutDownloads, 0u);
  EXPECT_GT(result.failedDownloads, 0);
  EXPECT_EQ(result.announced, result.downloadedWhole + result.leftOnCamera);
}

}  // namespace
