// The client's local files: which names from the service it takes, and that its
// searches for a free name end.
#include "service/client/HVTetherLocalFiles.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kit/model/HVTetherError.h"
#include "tests/support/HVTestTemporary.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

TEST(HVTetherLocalFilesTest, TakesOnlyAPlainFileNameFromTheService) {
  struct Case {
    std::string name;
    bool plain;
  };
  const Case cases[] = {
      {"IMG_0001.JPG", true},
      {"DSC 0001 (2).NEF", true},
      {".hidden", true},
      {"...", true},
      {"Ünïcode-é.jpg", true},
      {"", false},
      {".", false},
      {"..", false},
      {"DCIM/IMG_0001.JPG", false},
      {"/", false},
      {"a\0b.jpg"s, false},
      {"a\nb.jpg", false},
      {"a\tb.jpg", false},
      {"a\x7F.jpg", false},
      {"a\xC2\x85.jpg", false},  // NEL, a C1 control
      {"a\xC2\xA0.jpg", true},   // no-break space
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(!HVTetherLocalFiles::nameProblem(c.name), c.plain);
  }
}

class HVTetherLocalFilesFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = HVTestTemporary::makeFolder("hvlocal.");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(HVTetherLocalFilesFolderTest, EverySearchForAFreeNameEnds) {
  // A name generator that only ever offers a taken name (as every numbered name of
  // a name cut at a NUL would be) ends in an error, not a loop.
  const fs::path taken = folder_ / "a.jpg";
  std::ofstream(taken) << "MINE";
  std::ofstream(folder_ / "b.part") << "B";
  const auto always = [&](int) { return taken; };
  int n = 1;
  fs::path created;
  EXPECT_THROW(HVTetherLocalFiles::createFirstFree(always, &n, &created), HVTetherError);
  EXPECT_THROW(HVTetherLocalFiles::nameFirstFree(folder_ / "b.part", always), HVTetherError);
  // A name holding a NUL is refused before the system cuts it short.
  n = 1;
  EXPECT_THROW(
      HVTetherLocalFiles::createFirstFree([&](int) { return folder_ / "a.jpg\0x"s; }, &n, &created),
      HVTetherError);
  EXPECT_EQ(std::ifstream(taken).rdbuf() ? fs::file_size(taken) : 0u, 4u);
  EXPECT_TRUE(fs::exists(folder_ / "b.part"));
}

}  // namespace
