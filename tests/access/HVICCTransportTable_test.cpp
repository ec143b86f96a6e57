/*
 * Checks the C function table through which plug-ins reach the ICC transport, from its memory
 * layout to its registration with a loaded library. The calls go through the table's own pointers
 * and are compared with the shared transport or with fixed error codes. The registration test
 * loads fixture libraries by path, captures the console lines of each attempt, then asks the
 * loaded fixture which table it received.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "access/HVICCConsole.h"
#include "access/HVICCPTPTransport.h"
#include "halvo_icc/halvo_icc_transport.h"
#include "platform/HVLog.h"
#include "platform/HVProcessFacilities.h"

namespace {

// Collects the console lines logged while it lives.
class ConsoleLines {
 public:
  ConsoleLines() {
    HVLog::setSink([this](const HVLogRecord &record) {
      // Other categories are skipped, so unrelated logging cannot upset the exact line counts
      // below.
      if (record.category != HVICCConsole::kCategory) return;
      std::lock_guard lock(mutex_);
      lines_.push_back(record.message);
    });
  }
  // The sink captures this, so it is removed before the mutex and the vector it uses are
  // destroyed.
  ~ConsoleLines() { HVLog::setSink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(HVICCTransportTable, IsOneConstantTableOfVersionOne) {
  const halvo_icc_transport *table = halvo_icc_transport_v1();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table, halvo_icc_transport_v1());
  uint32_t firstWord;
  // Reads the first four bytes without naming a field, which pins the version to offset 0 of the
  // table.
  std::memcpy(&firstWord, table, sizeof firstWord);
  EXPECT_EQ(firstWord, 1u);
  EXPECT_EQ(table->reserved, 0u);
  for (const void *slot : {(const void *)table->fill, (const void *)table->open,
                           (const void *)table->close, (const void *)table->transact,
                           (const void *)table->next_event, (const void *)table->free}) {
    EXPECT_NE(slot, nullptr);
  }
  // The program exports it: a plug-in finds it by name in the whole process.
  EXPECT_EQ(HVProcessFacilities::findProcessSymbol(HALVO_ICC_TRANSPORT_SYMBOL),
            reinterpret_cast<void *>(&halvo_icc_transport_v1));
}

TEST(HVICCTransportTable, ForwardsToTheSharedTransport) {
  const halvo_icc_transport *table = halvo_icc_transport_v1();
  // A null buffer must be accepted even with a capacity of 16, and the device count still comes
  // back.
  EXPECT_EQ(table->fill(nullptr, 16),
            static_cast<int>(HVICCPTPTransport::shared().devices().size()));
  int opened = table->open(999, 10'000);
  EXPECT_TRUE(opened == HALVO_ICC_NOT_STARTED || opened == HALVO_ICC_GONE) << opened;
  uint8_t command[12] = {12, 0, 0, 0, 1, 0, 0x01, 0x10, 1, 0, 0, 0};
  // The out-values start as non-zero junk (pointer 1, lengths 5), so the zeros expected below can
  // only come from transact clearing them.
  uint8_t *dataIn = reinterpret_cast<uint8_t *>(1);
  uint32_t dataInLength = 5, responseLength = 5;
  uint8_t response[32];
  int result = table->transact(999, command, sizeof command, nullptr, 0, &dataIn, &dataInLength,
                               response, sizeof response, &responseLength, 10'000);
  EXPECT_LT(result, 0);
  EXPECT_EQ(dataIn, nullptr) << "out-values are cleared even on failure";
  EXPECT_EQ(dataInLength, 0u);
  EXPECT_EQ(responseLength, 0u);
  table->close(999);
  table->free(nullptr);
  // Memory from malloc is handed over here, so the table's free must accept such a block as well
  // as null.
  table->free(std::malloc(16));
}

TEST(HVICCTransportTable, RegistersWithAPlugInFile) {
  struct Case {
    std::string path;
    bool registered;
    std::string line;
  };
  const std::string missing = std::string(HV_FIXTURE_IOLIBS) + "/absent.so";
  const std::string silent = std::string(HV_FIXTURE_NO_ENTRY_IOLIBS) + "/halvo_icc.so";
  // An empty line means that nothing may be logged. The first text stops at "(" because only a
  // prefix is compared, leaving the loader's reason open.
  const Case cases[] = {
      {missing, false, "[HV-MAC-154] ICC transport: cannot load " + missing + " ("},
      {silent, false,
       "[HV-MAC-154] ICC transport: " + silent + " has no halvo_icc_register_transport"},
      {std::string(HV_FIXTURE_IOLIBS) + "/halvo_icc.so", true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // A new collector for each case keeps one case's lines out of the next count.
    ConsoleLines console;
    EXPECT_EQ(HVICCPTPTransport::registerWithIolibAtPath(c.path), c.registered);
    std::vector<std::string> lines = console.lines();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      // Stops the test before lines[0] is read from an empty vector.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
    }
  }
  using Table = const halvo_icc_transport *(*)();
  // These lookups work only if the successful registration left the plug-in loaded, with its
  // symbols visible to the whole process.
  auto registered =
      reinterpret_cast<Table>(HVProcessFacilities::findProcessSymbol("fixture_registered"));
  auto foundByName =
      reinterpret_cast<Table>(HVProcessFacilities::findProcessSymbol("fixture_found_by_name"));
  ASSERT_NE(registered, nullptr) << "the plug-in's symbols are global";
  ASSERT_NE(foundByName, nullptr);
  EXPECT_EQ(registered(), halvo_icc_transport_v1());
  EXPECT_EQ(foundByName(), halvo_icc_transport_v1());
}

}  // namespace
