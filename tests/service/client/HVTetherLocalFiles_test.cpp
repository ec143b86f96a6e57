// The client's local files: which names from the service it takes, that its
// searches for a free name end, and that naming a download replaces no file.
#include "service/client/HVTetherLocalFiles.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kit/model/HVTetherError.h"
#include "tests/service/client/HVSystemCallsOverride.h"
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

// A file system without hard links (link() fails with EPERM, or EXDEV on some
// network and FUSE ones) names the download by a rename, which must refuse a taken
// name just as a link does.
TEST_F(HVTetherLocalFilesFolderTest, WithoutHardLinksADownloadReplacesNoFile) {
  HVSystemCallsOverride systemCalls;
  auto &calls = systemCalls.calls();
  for (const int refusal : {EPERM, EXDEV}) {
    SCOPED_TRACE(refusal);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    int links = 0;
    calls.link = [&](const char *, const char *) {
      ++links;
      errno = refusal;
      return -1;
    };
    std::ofstream(folder_ / "a.jpg") << "MINE";
    std::ofstream(folder_ / ".a.jpg.part") << "PICTURE";
    const fs::path named = HVTetherLocalFiles::nameFirstFree(folder_ / ".a.jpg.part", [&](int n) {
      return HVTetherLocalFiles::numbered(folder_ / "a.jpg", n);
    });
    EXPECT_GT(links, 0);
    EXPECT_EQ(named, folder_ / "a-2.jpg");
    std::ifstream mine(folder_ / "a.jpg"), picture(named);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "MINE");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(picture), {}), "PICTURE");
    EXPECT_FALSE(fs::exists(folder_ / ".a.jpg.part"));
  }
}

}  // namespace
