/*
 * Checks log records at two outlets: a sink that receives them as structured values, and standard
 * error, where each becomes one text line. The sink and the debug switch are static state shared
 * by the tests, so the fixture resets both after each one. The standard error tests install no
 * sink and read the output back from a temporary file. The last test covers the escaping and
 * capping of client text by itself, without logging anything.
 */
#include "platform/HVLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HVTestTemporary.h"

namespace {

// Sends standard error into a temporary file for the life of the object.
class StderrCapture {
 public:
  StderrCapture() {
    int fd = HVTestTemporary::makeFile("hvlog-", &path_);
    // The duplicate keeps the real standard error open while descriptor 2 points at the file; `fd`
    // can then be closed, as descriptor 2 holds the file open.
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() {
    restore();
    unlink(path_.c_str());
  }
  std::vector<std::string> lines() {
    // Puts standard error back before reading, so the capture is over after the first call and
    // later test failures print normally.
    restore();
    std::ifstream in(path_);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);)
      result.push_back(line);
    return result;
  }

 private:
  void restore() {
    // Both `lines()` and the destructor come here; -1 marks the work as done, so the second call
    // does not close a descriptor twice.
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

class HVLogTest : public testing::Test {
 protected:
  void TearDown() override {
    // The tests' sinks write to a vector local to the test body, which is gone by now, so no later
    // record may reach them.
    HVLog::setSink(nullptr);
    HVLog::setDebugEnabled(false);
  }
};

TEST_F(HVLogTest, RecordsCarryCategoryLevelAndFilledArguments) {
  std::vector<HVLogRecord> records;
  HVLog::setSink([&](const HVLogRecord &r) { records.push_back(r); });
  HVLog::tether().info(
      "[HV-MAC-154] libgphoto2 load: %u camera calls in the last %.0f s (%.1f/s) on %s", 25u, 12.0,
      25 / 12.0, "usb:001,004");
  HVLog::gphoto2().error("[gphoto2:%s] %s", "ptp2", "failed");
  HVLog::iccPTP().notice("plain");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].category, "tether");
  EXPECT_EQ(records[0].level, HVLogLevel::info);
  // The arguments are filled in as printf would: 12.0 with %.0f gives 12, and 25 / 12.0 = 2.083
  // with %.1f gives 2.1.
  EXPECT_EQ(
      records[0].message,
      "[HV-MAC-154] libgphoto2 load: 25 camera calls in the last 12 s (2.1/s) on usb:001,004");
  EXPECT_EQ(records[1].category, "gphoto2");
  EXPECT_EQ(records[1].level, HVLogLevel::error);
  EXPECT_EQ(records[1].message, "[gphoto2:ptp2] failed");
  EXPECT_EQ(records[2].category, "icc-ptp");
  EXPECT_EQ(records[2].level, HVLogLevel::defaultLevel);
}

TEST_F(HVLogTest, DebugRecordsOnlyWhileEnabled) {
  std::vector<HVLogRecord> records;
  HVLog::setSink([&](const HVLogRecord &r) { records.push_back(r); });
  EXPECT_FALSE(HVLog::isEnabled(HVLogLevel::debug));
  EXPECT_TRUE(HVLog::isEnabled(HVLogLevel::defaultLevel));
  HVLog::tether().debug("dropped %d", 1);
  // Enabling debug does not bring back the record dropped before it, so one record is expected
  // below.
  HVLog::setDebugEnabled(true);
  HVLog::tether().debug("kept %d", 2);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "kept 2");
  EXPECT_EQ(records[0].level, HVLogLevel::debug);
}

TEST_F(HVLogTest, StandardErrorGetsOneLinePerRecord) {
  StderrCapture capture;
  HVLog::tether().notice("[HV-MAC-154] two\nlines %s", "here");
  HVLog::gphoto2().error("x");
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The newline in the message must arrive as a backslash and an n, or the record would take two
  // lines.
  std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z halvo\[\d+\] <Default> )"
                   R"(com\.app\.vorn\.image\.halvo:tether: \[HV-MAC-154\] two\\nlines here)");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
  EXPECT_NE(lines[1].find("<Error> com.app.vorn.image.halvo:gphoto2: x"), std::string::npos);
}

TEST_F(HVLogTest, ConcurrentRecordsDoNotInterleave) {
  StderrCapture capture;
  std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        HVLog::tether().notice("%d:%d:%s", t, i, payload.c_str());
    });
  }
  // The threads must finish before `lines()` restores standard error, or their remaining records
  // would miss the file.
  for (auto &thread : threads)
    thread.join();
  std::vector<std::string> lines = capture.lines();
  // 4 threads with 200 records each. The count catches two records run together on one line, which
  // the leading .* of the pattern could let through.
  ASSERT_EQ(lines.size(), 800u);
  std::regex shape(R"(.*tether: \d:\d+:p{300})");
  for (const std::string &line : lines)
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

}  // namespace

TEST(HVLogClientTextTest, IsCappedOnACharacterBoundaryAndEscaped) {
  const std::string longKind(15u << 20, 'k');
  // 255 ASCII bytes, then a two-byte character that the cap would split.
  const std::string split = std::string(255, 'a') + "\xc3\xa9" + "tail";
  struct Case {
    const char *name;
    std::string text;
    std::string logged;
  };
  // The cap is 256 bytes of input, and the cut marker gives the full input size: 15 << 20 is
  // 15728640, and 255 + 2 + 4 is 261. A backslash is doubled so that a client's literal \x1b
  // cannot pass for an escaped control byte.
  const Case cases[] = {
      {"plain", "ping", "ping"},
      {"escape code", "ping\x1b[2J\r\n", "ping\\x1b[2J\\x0d\\x0a"},
      {"backslash and DEL", "a\\x1b\x7f", "a\\\\x1b\\x7f"},
      {"exactly the cap", std::string(256, 'a'), std::string(256, 'a')},
      {"over the cap", longKind, std::string(256, 'k') + "\u2026[cut, 15728640 bytes]"},
      {"cut before a split character", split, std::string(255, 'a') + "\u2026[cut, 261 bytes]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HVLog::clientText(c.text), c.logged);
  }
}
