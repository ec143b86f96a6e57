// The program's own log entries of libgphoto2_port, linked into this test program as
// into the service program: they are the definitions in effect, data dumps that no
// registered function takes are dropped while every line a function takes still
// reaches it, and a download through real libgphoto2 goes through them.
#include "access/program/HVGPhotoProgramLog.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gphoto2/gphoto2-port-log.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/HVGPhotoBridge.h"
#include "platform/HVLog.h"
#include "simulator/HVSimCamera.h"
#include "simulator/HVSimPTPIPServer.h"
#include "tests/e2e/HVE2ESupport.h"

using testing::HasSubstr;

namespace {

// The lines one registered log function received.
class Receiver {
 public:
  explicit Receiver(GPLogLevel level) : id_(gp_log_add_func(level, &Receiver::receive, this)) {}
  ~Receiver() { remove(); }
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;

  int id() const { return id_; }
  void remove() {
    if (id_ > 0) gp_log_remove_func(id_);
    id_ = 0;
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  static void receive(GPLogLevel, const char *domain, const char *text, void *data) {
    auto *self = static_cast<Receiver *>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(std::string(domain) + ": " + text);
  }

  int id_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

const char kBlock[] = {'\xde', '\xad', '\xbe', '\xef'};

// One line of each kind libgphoto2 writes: a data dump, a debug line, an error line.
void logOneOfEach() {
  gp_log_data("hvtest", kBlock, sizeof kBlock, "Read   %d = 0x%x bytes from port:", 4, 4);
  gp_log(GP_LOG_DEBUG, "hvtest", "debug line %d", 2);
  gp_log(GP_LOG_ERROR, "hvtest", "error line %d", 0);
}

void anchor() {}

TEST(HVGPhotoProgramLog, TheProgramsDefinitionsAreInEffect) {
  EXPECT_TRUE(HVGPhotoProgramLog::inEffect());
  // Every library of the process binds these names to this program's definitions.
  Dl_info program{};
  ASSERT_NE(::dladdr(reinterpret_cast<void *>(&anchor), &program), 0);
  for (const char *name : {"gp_log_add_func", "gp_log_remove_func", "gp_logv", "gp_log_data"}) {
    SCOPED_TRACE(name);
    void *symbol = ::dlsym(RTLD_DEFAULT, name);
    Dl_info info{};
    ASSERT_NE(::dladdr(symbol, &info), 0);
    EXPECT_EQ(info.dli_fbase, program.dli_fbase);
  }
}

TEST(HVGPhotoProgramLog, DropsOnlyWhatNoRegisteredFunctionTakes) {
  struct Case {
    const char *what;
    std::vector<GPLogLevel> levels;
    bool dataTaken;
  };
  const Case cases[] = {
      {"the bridge's hook without the trace marker", {GP_LOG_ERROR}, false},
      {"the bridge's hook with the trace marker", {GP_LOG_DEBUG}, false},
      {"a function that takes data lines beside the hook", {GP_LOG_ERROR, GP_LOG_DATA}, true},
      {"two functions below data level", {GP_LOG_VERBOSE, GP_LOG_DEBUG}, false},
  };
  const int before = HVGPhotoProgramLog::highestRegisteredLevel();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<Receiver>> receivers;
    for (GPLogLevel level : c.levels)
      receivers.push_back(std::make_unique<Receiver>(level));
    const std::uint64_t dropped = HVGPhotoProgramLog::droppedDataDumps();
    logOneOfEach();
    EXPECT_EQ(HVGPhotoProgramLog::droppedDataDumps() - dropped, c.dataTaken ? 0u : 1u);
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      // Exactly the lines of its level and below, in order, as libgphoto2 gives them.
      std::vector<testing::Matcher<std::string>> expected;
      if (c.levels[i] >= GP_LOG_DATA)
        expected.push_back(testing::StartsWith(
            "hvtest: Read   4 = 0x4 bytes from port: (hexdump of 4 bytes)\n0000  de ad be ef "));
      if (c.levels[i] >= GP_LOG_DEBUG) expected.push_back(testing::Eq("hvtest: debug line 2"));
      expected.push_back(testing::Eq("hvtest: error line 0"));
      EXPECT_THAT(receivers[i]->lines(), testing::ElementsAreArray(expected)) << "function " << i;
    }
    receivers.clear();
    EXPECT_EQ(HVGPhotoProgramLog::highestRegisteredLevel(), before);
  }
  // A removed function's lines are dropped again; the library's refusals stand.
  const std::uint64_t dropped = HVGPhotoProgramLog::droppedDataDumps();
  logOneOfEach();
  EXPECT_EQ(HVGPhotoProgramLog::droppedDataDumps() - dropped, 1u);
  EXPECT_LT(gp_log_add_func(GP_LOG_DATA, nullptr, nullptr), 0);
  EXPECT_EQ(gp_log_remove_func(987654), GP_ERROR_BAD_PARAMETERS);
}

TEST(HVGPhotoProgramLog, ABaselineRunsTheLibraryAloneAndRestoresTheFunctions) {
  Receiver kept(GP_LOG_DEBUG);
  Receiver removedMeanwhile(GP_LOG_DATA);
  std::unique_ptr<Receiver> addedMeanwhile;
  const std::uint64_t dropped = HVGPhotoProgramLog::droppedDataDumps();
  {
    HVGPhotoProgramLog::LibraryBaseline baseline;
    logOneOfEach();
    removedMeanwhile.remove();
    addedMeanwhile = std::make_unique<Receiver>(GP_LOG_ERROR);
    logOneOfEach();
  }
  // The library had no function and built its own dumps: nothing reached anyone.
  EXPECT_EQ(HVGPhotoProgramLog::droppedDataDumps(), dropped);
  EXPECT_TRUE(kept.lines().empty());
  EXPECT_TRUE(removedMeanwhile.lines().empty());
  EXPECT_TRUE(addedMeanwhile->lines().empty());
  EXPECT_EQ(HVGPhotoProgramLog::highestRegisteredLevel(), GP_LOG_DEBUG);

  logOneOfEach();
  EXPECT_THAT(kept.lines(), testing::ElementsAre("hvtest: debug line 2", "hvtest: error line 0"));
  EXPECT_THAT(addedMeanwhile->lines(), testing::ElementsAre("hvtest: error line 0"));
  EXPECT_TRUE(removedMeanwhile.lines().empty());
  EXPECT_EQ(HVGPhotoProgramLog::droppedDataDumps() - dropped, 1u);
  // The id handed out during the baseline removes its function.
  EXPECT_EQ(gp_log_remove_func(addedMeanwhile->id()), GP_OK);
  addedMeanwhile.reset();
}

// A download through libgphoto2's PTP/IP port: libgphoto2_port and the camera library
// call the program's gp_log_data for every block, the bridge's hook was registered
// through the program's entries, and the lines the hook takes still reach the log.
TEST(HVGPhotoProgramLog, ADownloadThroughLibgphotoGoesThroughTheProgramsEntries) {
  using namespace HVE2E;
  usePrivateHome();
  auto camera = std::make_shared<HVSimCamera>();
  const uint32_t handle = camera->addObject(HVSimCamera::kCardStorage, "LOG.ARW", 3u << 20);
  HVSimPTPIPServer server(camera, "127.0.0.1", 0);
  std::string reason;
  ASSERT_TRUE(server.start(&reason)) << reason;
  HVGPhotoBridge bridge(kCamlibs, kIolibs);
  // No trace marker below the private home: the hook takes error lines only.
  EXPECT_EQ(HVGPhotoProgramLog::highestRegisteredLevel(), GP_LOG_ERROR);
  HVGPhotoError error;
  ASSERT_TRUE(bridge.openModel("PTP/IP Camera", server.portPath(), &error)) << error.description;

  const std::uint64_t dropped = HVGPhotoProgramLog::droppedDataDumps();
  TempFile destination;
  ASSERT_TRUE(bridge.download(kCardFolder, "LOG.ARW", destination.fd(), &error))
      << error.description;
  const std::vector<uint8_t> bytes = destination.bytes();
  EXPECT_EQ(bytes.size(), 3u << 20);
  EXPECT_EQ(firstMismatch(bytes, handle), bytes.size());
  // At least one dump per 1 MiB chunk.
  EXPECT_GE(HVGPhotoProgramLog::droppedDataDumps() - dropped, 3u);

  std::vector<HVLogRecord> records;
  std::mutex mutex;
  HVLog::setSink([&](const HVLogRecord &record) {
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back(record);
  });
  gp_log(GP_LOG_ERROR, "ptp2/ptpip", "PTP_OC 0x1009 failed");
  gp_log_with_source_location(GP_LOG_ERROR, "camlibs/ptp2/ptpip.c", 42, "ptp_ptpip_getdata",
                              "read error %d", -7);
  HVLog::setSink(nullptr);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].category, "gphoto2");
  EXPECT_EQ(records[0].level, HVLogLevel::error);
  EXPECT_EQ(records[0].message, "[gphoto2:ptp2/ptpip] PTP_OC 0x1009 failed");
  EXPECT_THAT(records[1].message, HasSubstr("ptp_ptpip_getdata [ptpip.c:42]] read error -7"));
}

}  // namespace
