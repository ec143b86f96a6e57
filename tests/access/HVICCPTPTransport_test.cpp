/*
 * Exercises the PTP transport against simulated cameras, from the camera list through sessions,
 * transactions and events to the trace switch and load counter. The Transport fixture joins a
 * source to which cameras are added, a TestClock that records and shortens waits, and a script
 * that decides what a camera answers. A test typically adds a camera, opens its session by id,
 * sets a script and then calls transact or readEvent. Ids count up from 1 in the order of adding.
 * Much of the work happens on other threads, so state changes are polled for and shared records
 * are locked.
 */
#include "access/HVICCPTPTransport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "access/HVICCPTPLoadCounter.h"
#include "access/HVICCPTPTrace.h"
#include "platform/HVLog.h"
#include "platform/HVManualQueue.h"
#include "platform/HVPTPCodes.h"
#include "simulator/HVICCSimulatedCameras.h"
#include "tests/support/HVEventually.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

using namespace HVPTPOperation;
using namespace HVPTPResponse;

// Time as the transport sees it: sleeps advance a virtual clock at once, every wait
// limit is recorded, and a test may make a wait expire (doing whatever should happen
// meanwhile) instead of waiting.
class TestClock : public HVICCTransportClock {
 public:
  // Virtual time moves only through sleep. A wait leaves it alone, even one that expires.
  HVInstant now() override {
    std::lock_guard lock(mutex_);
    return base_ + advanced_;
  }
  void sleep(HVDuration duration) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(std::chrono::duration_cast<milliseconds>(duration));
    advanced_ += duration;
  }
  // Answers false for an expired wait. The limit is recorded before anything blocks, so waits()
  // shows what the transport asked for however the wait ends.
  bool wait(HVSemaphore &semaphore, HVDuration limit) override {
    std::function<bool()> expire;
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(std::chrono::duration_cast<milliseconds>(limit));
      // The action is taken out under the lock, so it serves one wait, and it runs after the lock
      // is released: it may block for seconds while the transport's thread needs the clock, and
      // the mutex is not recursive.
      expire = expireNext_;
      expireNext_ = nullptr;
    }
    // An action that answers true ends the wait without touching the semaphore. One that answers
    // false has merely done its work, and the real wait follows.
    if (expire && expire()) return false;
    // Simulated cameras answer within milliseconds; a stuck test fails instead of hanging.
    return semaphore.waitFor(std::min<HVDuration>(limit, 5s));
  }
  // The next wait runs `action` and expires when it answers true.
  void expireNextWait(std::function<bool()> action = [] { return true; }) {
    // Has to be set before the call under test begins to wait. A second action set before then
    // replaces the first.
    std::lock_guard lock(mutex_);
    expireNext_ = std::move(action);
  }
  std::vector<milliseconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::vector<milliseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  void clear() {
    // A pending action and the virtual time are kept, so clear may come before or after
    // expireNextWait.
    std::lock_guard lock(mutex_);
    waits_.clear();
    sleeps_.clear();
  }

 private:
  std::mutex mutex_;
  HVInstant base_ = HVUptimeClock::now();
  HVDuration advanced_{0};
  std::vector<milliseconds> waits_;
  std::vector<milliseconds> sleeps_;
  std::function<bool()> expireNext_;
};

// Builds a container in PTP's USB layout, little-endian: length in bytes 0 to 3, type in 4 and 5,
// code in 6 and 7, transaction id in 8 to 11, then four bytes per parameter. Two parameters make
// 12 + 2 × 4 = 20 bytes. Type 1 is a command, type 4 an event.
std::vector<uint8_t> container(uint16_t type, uint16_t code, uint32_t tid,
                               std::vector<uint32_t> params = {}) {
  std::vector<uint8_t> bytes = HVICCPTPAnswer::responseContainer(code, tid, params);
  // Only the low byte of the type is replaced, so the type must stay below 256.
  bytes[4] = static_cast<uint8_t>(type);
  return bytes;
}

// A container too short to hold a code reads as 0.
uint16_t codeOf(std::span<const uint8_t> c) {
  return c.size() >= 8 ? static_cast<uint16_t>(c[6] | c[7] << 8) : 0;
}
// Reads bytes 8 to 11 without a length check, so the caller must pass at least 12 bytes.
uint32_t tidOf(std::span<const uint8_t> c) {
  return static_cast<uint32_t>(c[8] | c[9] << 8 | c[10] << 16 | c[11] << 24);
}

// Polls until `done` holds (the transport's thread works on its own); false after 5 s.
bool eventually(const std::function<bool()> &done) {
  return hvEventually(done, 5s);
}

// The transaction a scripted camera answers: its command and data-out as received.
struct Seen {
  uint16_t code;
  std::size_t commandLength;
  std::vector<uint8_t> dataOut;
};

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    transport = HVICCPTPTransport::create(source, clock);
    transport->start();
    // The count belongs to the class, not to one transport, so a test compares with the value at
    // its start instead of with zero.
    lentBefore = HVICCPTPTransport::lentDataInCount();
  }
  // Runs after each fixture test, so a buffer that was never returned fails the test even when its
  // own checks passed.
  void TearDown() override {
    EXPECT_EQ(HVICCPTPTransport::lentDataInCount(), lentBefore)
        << "every data-in buffer the transport lent came back";
  }

  // A camera whose responder answers with `script` (default: OK, no data), noting
  // every command but the framework's own OpenSession and CloseSession.
  std::shared_ptr<HVICCSimulatedCamera> addCamera(HVICCSimulatedCameraConfig config = {}) {
    // The size is read before the camera is added, and the call returns once the list has grown by
    // one. Without that wait a test could open an id that is not listed yet, and cameras added in
    // a row could not be told apart by their ids.
    std::size_t before = transport->devices().size();
    auto camera = source->add(
        std::move(config),
        std::make_shared<HVICCFunctionResponder>(
            [this](std::span<const uint8_t> command, std::span<const uint8_t> dataOut) {
              uint16_t code = codeOf(command);
              if (code != kOpenSession && code != kCloseSession) {
                // Noted before the answer is made, so a command is in the list by the time its
                // transaction completes. The lock is needed because the responder can run on a
                // different thread from the test.
                std::lock_guard lock(seenMutex);
                seen.push_back({code, command.size(), {dataOut.begin(), dataOut.end()}});
              }
              std::function<HVICCPTPAnswer(std::span<const uint8_t>)> answer;
              {
                std::lock_guard lock(seenMutex);
                // Session commands keep the default OK, so a script that stalls or fails cannot
                // stop a session from opening or closing.
                if (code != kOpenSession && code != kCloseSession) answer = script;
              }
              // The script runs as a copy and without the lock: it may take long or call back into
              // the transport, and setScript and seenCommands use the same mutex.
              if (answer) return answer(command);
              // A command under 12 bytes has no complete transaction id to echo, so 0 is sent.
              return HVICCPTPAnswer::respond(kOK, command.size() >= 12 ? tidOf(command) : 0);
            }));
    EXPECT_TRUE(eventually([&] { return transport->devices().size() == before + 1; }));
    return camera;
  }
  // An empty function restores the default OK answer. A script that captures test locals by
  // reference must not be called once they are gone.
  void setScript(std::function<HVICCPTPAnswer(std::span<const uint8_t>)> answer) {
    std::lock_guard lock(seenMutex);
    script = std::move(answer);
  }
  std::vector<Seen> seenCommands() {
    std::lock_guard lock(seenMutex);
    return seen;
  }
  // Returns only when the transport has dropped the entry, so the caller can check the id as gone
  // straight away.
  void remove(const std::shared_ptr<HVICCSimulatedCamera> &camera, uint32_t id) {
    source->remove(camera);
    ASSERT_TRUE(eventually([&] { return transport->entry(id) == nullptr; }));
  }

  struct Transaction {
    int result;
    std::vector<uint8_t> dataIn;
    std::vector<uint8_t> response;
  };
  Transaction transact(uint32_t id, const std::vector<uint8_t> &command,
                       const std::vector<uint8_t> &dataOut = {}, uint32_t capacity = 32,
                       int timeout = 10'000) {
    // The out-values start with contents the transport must overwrite on every path, failures
    // included. One left alone would show: the pointer is not null, and 99 is neither 0 nor within
    // the default capacity of 32.
    uint8_t *dataIn = reinterpret_cast<uint8_t *>(1);
    uint32_t dataInLength = 99, responseLength = 99;
    std::vector<uint8_t> response(capacity);
    int result = transport->transact(id, command.data(), static_cast<uint32_t>(command.size()),
                                     dataOut.empty() ? nullptr : dataOut.data(),
                                     static_cast<uint32_t>(dataOut.size()), &dataIn, &dataInLength,
                                     response.data(), capacity, &responseLength, timeout);
    Transaction t{result, {}, {}};
    if (dataIn != nullptr) {
      // Copied first and then handed back, because the buffer is only lent and TearDown counts
      // those still out.
      t.dataIn.assign(dataIn, dataIn + dataInLength);
      HVICCPTPTransport::releaseDataIn(dataIn);
    } else {
      EXPECT_EQ(dataInLength, 0u);
    }
    // Relies on the transport setting the length to no more than the capacity, also when the
    // transaction failed.
    t.response.assign(response.begin(), response.begin() + responseLength);
    return t;
  }
  // Work handed to the transport's thread before this call has run when it returns:
  // a transaction goes through that thread (camera 1's session must be open).
  void barrier() { ASSERT_EQ(transact(1, container(1, kGetDeviceInfo, 1)).result, HALVO_ICC_OK); }
  // The result receives the event's full length, 0 for no event or a negative code, while the
  // returned bytes are those that fit. A 20-byte event read with a capacity of 12 gives result 20
  // and 12 bytes; an error gives an empty vector.
  std::vector<uint8_t> readEvent(uint32_t id, uint32_t capacity, int *result, int timeout = 0) {
    std::vector<uint8_t> buffer(capacity);
    *result = transport->nextEvent(id, buffer.data(), capacity, timeout);
    buffer.resize(std::min<std::size_t>(std::max(*result, 0), capacity));
    return buffer;
  }

  std::shared_ptr<HVICCSimulatedCameras> source = std::make_shared<HVICCSimulatedCameras>();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<HVICCPTPTransport> transport;
  // Guards seen and script, which the test and the responder use from different threads.
  std::mutex seenMutex;
  std::vector<Seen> seen;
  std::function<HVICCPTPAnswer(std::span<const uint8_t>)> script;
  std::size_t lentBefore = 0;
};

HVICCSimulatedCameraConfig named(std::string name, std::string serial = "") {
  HVICCSimulatedCameraConfig config;
  config.name = std::move(name);
  config.serial = std::move(serial);
  return config;
}

// MARK: Camera list

TEST_F(Transport, NumbersCamerasFromOneAndNeverReusesAnId) {
  EXPECT_EQ(transport->controlAuthorization(), "authorized");
  auto a = addCamera(named("A", "S-A"));
  auto b = addCamera(named("B"));
  auto c = addCamera(named(""));
  remove(b, 2);
  // The removed camera had id 2. This one gets 4, so a caller still holding the old id can never
  // reach another camera by mistake.
  auto d = addCamera(named("D"));

  std::vector<HVICCDeviceSummary> devices = transport->devices();
  std::vector<uint32_t> ids;
  for (const auto &device : devices)
    ids.push_back(device.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3, 4}));
  // named() sets just the name and serial, so the remaining numbers are those of a default
  // simulated camera.
  HVICCDeviceSummary first{1, "A", 0x04A9, 0x32B4, 0x01100000, 1, true, false, "S-A"};
  EXPECT_EQ(devices[0], first);
  EXPECT_EQ(devices[1].name, "Camera") << "a camera without a name";
  EXPECT_FALSE(devices[1].serial) << "an empty serial is left out";
  // A removed id and one that was never given out get the same answer.
  EXPECT_EQ(transport->open(2, 10'000), HALVO_ICC_GONE);
  EXPECT_EQ(transport->open(99, 10'000), HALVO_ICC_GONE);
}

TEST(HVICCPTPTransportNotification, PostsOncePerBatchOfCamerasThatCameOrWent) {
  auto source = std::make_shared<HVICCSimulatedCameras>();
  auto first = source->add(named("A"), nullptr);
  auto second = source->add(named("B"), nullptr);
  auto transport = HVICCPTPTransport::create(source, std::make_shared<TestClock>());
  auto queue = std::make_shared<HVManualQueue>();
  std::atomic<int> posts{0};
  auto observation = HVNotificationCenter::defaultCenter().addObserver(
      HVICCPTPTransport::kDevicesDidChangeNotification, transport.get(), queue,
      [&](const HVNotification &) { ++posts; });
  // Notifications are delivered through the manual queue, so each poll runs it first. The
  // comparison is for equality: a count that has already gone past the expected one never matches,
  // and the check fails after 5 s.
  auto postsSeen = [&](int expected) {
    return eventually([&] {
      queue->runUntilIdle();
      return posts == expected;
    });
  };

  transport->start();  // the two cameras already there come as one batch
  EXPECT_TRUE(postsSeen(1));
  EXPECT_EQ(transport->devices().size(), 2u);
  auto third = source->add(named("C"), nullptr);
  EXPECT_TRUE(postsSeen(2));
  source->remove(first);
  EXPECT_TRUE(postsSeen(3));
  EXPECT_EQ(transport->devices().size(), 2u);
}

TEST_F(Transport, AcceptsPTPOnUSBOrWithTheCapability) {
  struct Case {
    const char *what;
    std::string_view transportType;
    bool capability;
    bool accepts;
  };
  // Either ground is enough, so the last case, with neither, is the one refused.
  const Case cases[] = {
      {"USB, capability", HVICCTransportTypeUSB, true, true},
      {"USB, no capability", HVICCTransportTypeUSB, false, true},
      {"network, capability", HVICCTransportTypeTCPIP, true, true},
      {"network, no capability", HVICCTransportTypeTCPIP, false, false},
  };
  uint32_t id = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HVICCSimulatedCameraConfig config;
    config.transportType = std::string(c.transportType);
    config.canAcceptPTPCommands = c.capability;
    addCamera(config);
    ++id;
    EXPECT_EQ(transport->entry(id)->acceptsPTP, c.accepts);
    // Cameras of the earlier cases stay listed, so fill returns the newest id and that camera's
    // record is at id - 1.
    halvo_icc_device_info records[8];
    ASSERT_EQ(transport->fill(records, 8), static_cast<int>(id));
    EXPECT_EQ(records[id - 1].accepts_ptp, c.accepts ? 1 : 0);
    EXPECT_EQ(transport->open(id, 10'000), c.accepts ? HALVO_ICC_OK : HALVO_ICC_NO_PTP);
  }
}

TEST_F(Transport, FillWritesUpToCapacityAndCountsAll) {
  for (int i = 0; i < 19; ++i)
    addCamera(named("Camera " + std::to_string(i + 1)));
  std::string longName(200, 'x');
  addCamera(named(longName));

  // One record more than the capacity passed below. Its 0xAB bytes would reveal a write past the
  // sixteenth.
  halvo_icc_device_info records[17];
  std::memset(records, 0xAB, sizeof records);
  EXPECT_EQ(transport->fill(records, 16), 20);
  EXPECT_EQ(records[15].id, 16u);
  EXPECT_STREQ(records[15].name, "Camera 16");
  EXPECT_EQ(records[16].id, 0xABABABABu) << "nothing written beyond the capacity";
  // Without an array or with no room the call still answers the total, so a caller can ask for the
  // size first.
  EXPECT_EQ(transport->fill(nullptr, 16), 20);
  EXPECT_EQ(transport->fill(records, 0), 20);

  halvo_icc_device_info all[20];
  ASSERT_EQ(transport->fill(all, 20), 20);
  // The 200 characters are cut to 127, which leaves byte 127 for the terminating zero.
  EXPECT_EQ(std::string(all[19].name), std::string(127, 'x'));
  EXPECT_EQ(all[19].name[127], '\0');
}

TEST_F(Transport, FillNeverCutsACharacterInTwo) {
  // 126 ASCII bytes, then a 2-byte character that would straddle the 127-byte limit.
  addCamera(named(std::string(126, 'a') + "\u00e9" + "z"));
  // Starts uninitialised, so the zeros checked below have to come from fill.
  halvo_icc_device_info record;
  ASSERT_EQ(transport->fill(&record, 1), 1);
  // Keeping 127 bytes would leave the first half of the two-byte character at the end, so the name
  // stops at 126.
  EXPECT_EQ(std::string(record.name), std::string(126, 'a'));
  for (std::size_t i = 126; i < sizeof record.name; ++i)
    EXPECT_EQ(record.name[i], '\0');
}

TEST_F(Transport, WaitForInitialDevicesPollsUntilTheLimitOrACamera) {
  // Runs on a thread of its own because the call returns at once on the main thread. One second in
  // steps of 50 ms makes 20 sleeps, which the virtual clock passes without real delay.
  std::thread([&] { transport->waitForInitialDevices(1.0); }).join();
  std::vector<milliseconds> sleeps = clock->sleeps();
  EXPECT_EQ(sleeps.size(), 20u);
  for (milliseconds sleep : sleeps)
    EXPECT_EQ(sleep, 50ms);

  clock->clear();
  transport->waitForInitialDevices(60.0);  // the main thread never waits
  EXPECT_TRUE(clock->sleeps().empty());

  addCamera();
  // A camera is listed already, so the first look is enough and the 60 s limit plays no part.
  std::thread([&] { transport->waitForInitialDevices(60.0); }).join();
  EXPECT_TRUE(clock->sleeps().empty());
}

TEST(HVICCPTPTransportLifetime, ACameraThatOutlivesItsTransportReportsIntoNothing) {
  auto source = std::make_shared<HVICCSimulatedCameras>();
  auto transport = HVICCPTPTransport::create(source, std::make_shared<TestClock>());
  transport->start();
  auto camera = source->add({}, HVICCFunctionResponder::alwaysOK());
  ASSERT_TRUE(eventually([&] { return transport->devices().size() == 1; }));
  transport.reset();
  // The camera still holds the executor of the browser that reported it: its event and
  // its removal must not reach the thread that went with the transport.
  camera->pushEvent(container(4, 0x4002, 0, {1}));
  source->remove(camera);
  // Shows that the removal reached the camera itself. For the rest, the test passes by running
  // through without a crash.
  EXPECT_TRUE(camera->isGone());
}

// MARK: Sessions

TEST(HVICCPTPTransportLimits, OpenAndTransactionWaitLimits) {
  // The caller's time-out counts only above a floor of 30 s: 10 s is raised to it and 45 s stays.
  EXPECT_EQ(HVICCPTPTransport::openWaitLimit(10'000), 30'000ms);
  EXPECT_EQ(HVICCPTPTransport::openWaitLimit(45'000), 45'000ms);
  struct Case {
    uint16_t opcode;
    int timeout;
    milliseconds limit;
  };
  // There are two groups. The long one waits at least 180 s, and longer if the caller asks, so 250
  // s stays 250 s. The other is held between 30 s and 60 s: 45 s stays, 90 s becomes 60 s and -5
  // ms becomes 30 s. 0x9FFF falls into the long group, 0x8001 and 0xA001 into the short one.
  const Case cases[] = {
      {kGetObject, 10'000, 180'000ms},
      {kGetThumb, 10'000, 180'000ms},
      {kGetPartialObject, 10'000, 180'000ms},
      {kGetPartialObject, 250'000, 250'000ms},
      {kSonySetControlDeviceA, 10'000, 180'000ms},
      {0x9FFF, 0, 180'000ms},
      {kGetDeviceInfo, 10'000, 30'000ms},
      {kGetDeviceInfo, 45'000, 45'000ms},
      {kGetDeviceInfo, 90'000, 60'000ms},
      {0x0000, -5, 30'000ms},
      {0x8001, 10'000, 30'000ms},
      {0xA001, 90'000, 60'000ms},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.opcode << std::dec << " " << c.timeout);
    EXPECT_EQ(HVICCPTPTransport::transactionWaitLimit(c.opcode, c.timeout), c.limit);
  }
}

TEST_F(Transport, OpenWaitsForTheSessionAndReportsEachFailure) {
  struct Case {
    const char *what;
    HVICCSimulatedOpen open;
    bool expireAnswer;
    int timeout;
    int result;
    milliseconds answerWait;
  };
  // These variants stop the opening at different steps: no answer at all, an error from the open
  // itself, an error in the session callback, and an answer without error after which the session
  // never shows as open.
  HVICCSimulatedOpen silent;
  silent.neverAnswers = true;
  HVICCSimulatedOpen fails;
  fails.error = HVICCError{-1, "busy"};
  HVICCSimulatedOpen lateError;
  lateError.didOpenSessionError = HVICCError{-2, "late"};
  HVICCSimulatedOpen staysClosed;
  staysClosed.sessionStaysClosed = true;
  const Case cases[] = {
      {"opens", {}, false, 10'000, HALVO_ICC_OK, 30'000ms},
      {"opens, long time-out", {}, false, 45'000, HALVO_ICC_OK, 45'000ms},
      {"no answer", silent, true, 10'000, HALVO_ICC_TIMEOUT, 30'000ms},
      {"open fails", fails, false, 10'000, HALVO_ICC_FAILED, 30'000ms},
      {"session callback error", lateError, false, 10'000, HALVO_ICC_FAILED, 30'000ms},
      {"session never opens", staysClosed, false, 10'000, HALVO_ICC_FAILED, 30'000ms},
  };
  uint32_t id = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HVICCSimulatedCameraConfig config;
    config.open = c.open;
    addCamera(config);
    ++id;
    // Cleared for each case, so the first recorded wait below belongs to this open and not to an
    // earlier one.
    clock->clear();
    // Only the silent camera needs this. Without it the open would block for the 5 real seconds
    // that TestClock allows.
    if (c.expireAnswer) clock->expireNextWait();
    EXPECT_EQ(transport->open(id, c.timeout), c.result);
    ASSERT_FALSE(clock->waits().empty());
    EXPECT_EQ(clock->waits()[0], c.answerWait);
    // The entry and the device list must tell the same story, also after a failed open.
    EXPECT_EQ(transport->entry(id)->sessionOpen, c.result == HALVO_ICC_OK);
    EXPECT_EQ(transport->devices()[id - 1].sessionOpen, c.result == HALVO_ICC_OK);
    if (std::string_view(c.what) == "session never opens") {
      // After an answer without error the transport still polls for the session: 20 sleeps of 150
      // ms, 3 s of virtual time, before it gives up.
      EXPECT_EQ(clock->sleeps(), std::vector<milliseconds>(20, 150ms));
    }
  }
  // An open session answers at once.
  clock->clear();
  EXPECT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);
  EXPECT_TRUE(clock->waits().empty());
}

TEST_F(Transport, CloseEndsTheSessionWithoutWaiting) {
  auto camera = addCamera();
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);
  EXPECT_TRUE(eventually([&] { return camera->hasOpenSession(); }));
  clock->clear();
  transport->close(1);
  transport->close(1);   // already closed: nothing
  transport->close(42);  // no such camera: nothing
  EXPECT_TRUE(clock->waits().empty());
  // The entry counts as closed as soon as close returns. The camera learns of it on another
  // thread, so its own state is polled for.
  EXPECT_FALSE(transport->entry(1)->sessionOpen);
  EXPECT_TRUE(eventually([&] { return !camera->hasOpenSession(); }));
  // The camera is still listed, so the answer is a failure and not GONE.
  EXPECT_EQ(transact(1, container(1, kGetDeviceInfo, 1)).result, HALVO_ICC_FAILED);
  EXPECT_EQ(transport->open(1, 10'000), HALVO_ICC_OK) << "a session opens again after a close";
}

TEST_F(Transport, ASessionOpenedTwiceEndsWithTheLastClose) {
  auto camera = addCamera();
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);  // a second connection, same camera
  // The session is shared by both opens: the first close leaves it to the remaining user, and only
  // the second ends it.
  transport->close(1);                                  // the first one goes
  EXPECT_TRUE(transport->entry(1)->sessionOpen);
  EXPECT_EQ(transact(1, container(1, kGetDeviceInfo, 1)).result, HALVO_ICC_OK);
  EXPECT_TRUE(camera->hasOpenSession());
  transport->close(1);
  EXPECT_FALSE(transport->entry(1)->sessionOpen);
  EXPECT_TRUE(eventually([&] { return !camera->hasOpenSession(); }));
}

// MARK: Transactions

TEST_F(Transport, TransactionHandsBackDataInAndResponse) {
  addCamera();
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);
  // Steps of 7 run through all 256 byte values before they repeat, so data shifted by a few bytes
  // would not match.
  std::vector<uint8_t> payload(1000);
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<uint8_t>(i * 7);
  setScript([&](std::span<const uint8_t> command) {
    // Five parameters make a response of 12 + 5 × 4 = 32 bytes, which exactly fills the helper's
    // default capacity.
    HVICCPTPAnswer answer = HVICCPTPAnswer::respond(kOK, tidOf(command), {{5, 6, 7, 8, 9}});
    answer.dataIn = payload;
    return answer;
  });
  clock->clear();
  Transaction t = transact(1, container(1, kGetDeviceInfo, 77), {1, 2, 3});
  EXPECT_EQ(t.result, HALVO_ICC_OK);
  EXPECT_EQ(t.dataIn, payload);
  ASSERT_EQ(t.response.size(), 32u);
  EXPECT_EQ(codeOf(t.response), kOK);
  // One wait only, with the 10 s time-out raised to the 30 s floor for this operation.
  EXPECT_EQ(clock->waits(), std::vector<milliseconds>{30'000ms});
  // The OpenSession sent by the open above is not noted, so one command is expected here.
  ASSERT_EQ(seenCommands().size(), 1u);
  EXPECT_EQ(seenCommands()[0].dataOut, (std::vector<uint8_t>{1, 2, 3}));

  // A 32-byte response into 12 bytes: 12 copied and reported.
  Transaction cut = transact(1, container(1, kGetDeviceInfo, 78), {}, 12);
  EXPECT_EQ(cut.result, HALVO_ICC_OK);
  EXPECT_EQ(cut.response.size(), 12u);

  // A command shorter than 8 bytes goes out unchanged, as opcode 0.
  setScript(nullptr);
  clock->clear();
  // The script had to be taken out first: it calls tidOf, which reads up to byte 11, and this
  // command has three bytes. Opcode 0 also gives the short wait limit.
  EXPECT_EQ(transact(1, {1, 2, 3}).result, HALVO_ICC_OK);
  EXPECT_EQ(seenCommands().back().commandLength, 3u);
  EXPECT_EQ(clock->waits(), std::vector<milliseconds>{30'000ms});

  // Without out-values nothing is handed out and nothing leaks.
  setScript([&](std::span<const uint8_t> command) {
    HVICCPTPAnswer answer = HVICCPTPAnswer::respond(kOK, tidOf(command));
    answer.dataIn = payload;
    return answer;
  });
  // The answer carries 1000 bytes of data-in, but the caller passes no place for them. The count
  // in TearDown shows whether they stayed lent.
  auto command = container(1, kGetObject, 1);
  EXPECT_EQ(transport->transact(1, command.data(), 12, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                nullptr, 10'000),
            HALVO_ICC_OK);
}

// A download's chunks reach the port library in the framework's own buffers: each one
// stays lent, bytes intact, until its own release, in whatever order they come back.
TEST_F(Transport, EachLentDataInBufferIsCountedUntilItComesBack) {
  addCamera();
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);
  setScript([](std::span<const uint8_t> command) {
    HVICCPTPAnswer answer = HVICCPTPAnswer::respond(kOK, tidOf(command));
    // Each buffer is filled with its transaction id, so the buffer at index i must read i + 1 for
    // as long as it is lent.
    answer.dataIn.assign(4096, static_cast<uint8_t>(tidOf(command)));
    return answer;
  });
  std::vector<uint8_t *> lent;
  for (uint32_t tid = 1; tid <= 3; ++tid) {
    auto command = container(1, kGetPartialObject, tid);
    uint8_t *dataIn = nullptr;
    uint32_t dataInLength = 0, responseLength = 0;
    uint8_t response[32];
    ASSERT_EQ(transport->transact(1, command.data(), 12, nullptr, 0, &dataIn, &dataInLength,
                                  response, sizeof response, &responseLength, 10'000),
              HALVO_ICC_OK);
    ASSERT_NE(dataIn, nullptr);
    ASSERT_EQ(dataInLength, 4096u);
    lent.push_back(dataIn);
    EXPECT_EQ(HVICCPTPTransport::lentDataInCount(), lentBefore + tid);
  }
  std::size_t stillLent = lent.size();
  // The buffers go back out of order: middle, first, last. After each release the count falls by
  // one and those still out are read in full, which would expose a release that gave up the wrong
  // buffer.
  for (std::size_t returned : {1, 0, 2}) {
    HVICCPTPTransport::releaseDataIn(lent[returned]);
    // Marks the buffer as returned; its memory must not be read again.
    lent[returned] = nullptr;
    EXPECT_EQ(HVICCPTPTransport::lentDataInCount(), lentBefore + --stillLent);
    for (std::size_t i = 0; i < lent.size(); ++i) {
      if (lent[i] == nullptr) continue;
      SCOPED_TRACE(i);
      EXPECT_EQ(std::vector<uint8_t>(lent[i], lent[i] + 4096),
                std::vector<uint8_t>(4096, static_cast<uint8_t>(i + 1)));
    }
  }
  // A buffer the transport did not lend is freed as malloc's and changes no count.
  HVICCPTPTransport::releaseDataIn(std::malloc(64));
  HVICCPTPTransport::releaseDataIn(nullptr);
  EXPECT_EQ(HVICCPTPTransport::lentDataInCount(), lentBefore);
}

TEST_F(Transport, TransactionFailures) {
  auto camera = addCamera();
  EXPECT_EQ(transact(1, container(1, 0x1001, 1)).result, HALVO_ICC_FAILED) << "no session";
  EXPECT_EQ(transact(7, container(1, 0x1001, 1)).result, HALVO_ICC_GONE) << "no camera";
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);

  setScript([](std::span<const uint8_t>) {
    HVICCPTPAnswer answer;
    // The error arrives as a normal completion within the limit, so the result is FAILED and not
    // TIMEOUT.
    answer.error = HVICCError{-9, "pipe stalled"};
    return answer;
  });
  EXPECT_EQ(transact(1, container(1, kGetDeviceInfo, 1)).result, HALVO_ICC_FAILED);

  // No completion in time: -1, and the late completion finds its result box alive.
  setScript([](std::span<const uint8_t> command) {
    HVICCPTPAnswer answer = HVICCPTPAnswer::respond(kOK, tidOf(command));
    answer.dataIn.assign(4096, 0x5A);
    answer.stall = true;
    return answer;
  });
  clock->clear();
  // The wait may expire only once the camera holds its answer. If it expired sooner,
  // releaseStalled could find nothing to release and the late completion would go untested.
  clock->expireNextWait([&] { return eventually([&] { return camera->stalledCount() == 1; }); });
  Transaction late = transact(1, container(1, kGetObject, 2));
  EXPECT_EQ(late.result, HALVO_ICC_TIMEOUT);
  EXPECT_TRUE(late.dataIn.empty());
  EXPECT_EQ(clock->waits(), std::vector<milliseconds>{180'000ms});
  // The completion now arrives after transact has returned. Its 4096 bytes have no caller left to
  // take them, so they must not stay counted as lent.
  EXPECT_EQ(camera->releaseStalled(), 1u);

  // The camera vanishes while the caller waits: -2 when the wait expires.
  clock->expireNextWait([&] {
    if (!eventually([&] { return camera->stalledCount() == 1; })) return false;
    source->remove(camera);
    // This runs inside the wait, on the caller's thread, which leaves the transport's thread free
    // to handle the removal. Answering true only after the entry is gone makes GONE the expected
    // result instead of TIMEOUT.
    return eventually([&] { return transport->entry(1) == nullptr; });
  });
  EXPECT_EQ(transact(1, container(1, kGetDeviceInfo, 3)).result, HALVO_ICC_GONE);
  // The camera is no longer listed, so this one needs no wait to find out.
  EXPECT_EQ(transact(1, container(1, kGetDeviceInfo, 4)).result, HALVO_ICC_GONE);
}

TEST_F(Transport, AHeldTransactionEndsAsSoonAsItsCameraGoes) {
  auto camera = addCamera();
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);
  setScript([](std::span<const uint8_t> command) {
    HVICCPTPAnswer answer = HVICCPTPAnswer::respond(kOK, tidOf(command));
    answer.stall = true;
    return answer;
  });
  // The wait does not expire: only the camera's going can end it (a 180 s limit).
  clock->clear();
  clock->expireNextWait([&] {
    // Removing the camera only after it holds the answer makes sure the command is under way. The
    // false that follows lets the real wait go on, to be ended by the removal.
    if (eventually([&] { return camera->stalledCount() == 1; })) source->remove(camera);
    return false;
  });
  // The sink may be called from another thread, hence the lock. It keeps only messages that
  // mention 0x1009, the opcode of GetObject, so unrelated log lines do not disturb the comparison.
  std::mutex linesMutex;
  std::vector<std::string> lines;
  HVLog::setSink([&](const HVLogRecord &record) {
    std::lock_guard lock(linesMutex);
    if (record.message.find("0x1009") != std::string::npos) lines.push_back(record.message);
  });
  EXPECT_EQ(transact(1, container(1, kGetObject, 2)).result, HALVO_ICC_GONE);
  // The sink refers to the two locals above, so it has to be taken out before they go out of scope
  // and before the lines are read without the lock.
  HVLog::setSink(nullptr);
  EXPECT_EQ(clock->waits(), std::vector<milliseconds>{180'000ms});
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[HV-MAC-165] ICC PTP 0x1009 failed: The device is no longer connected"});
}

TEST_F(Transport, WaitingCallsOnTheTransportThreadAreRefused) {
  // Before start every waiting call is refused as well.
  auto idle = HVICCPTPTransport::create(source, clock);
  // This transport has no camera either, yet the answer is NOT_STARTED: that check comes before
  // the search for the id.
  EXPECT_EQ(idle->open(1, 10'000), HALVO_ICC_NOT_STARTED);
  auto command = container(1, kGetDeviceInfo, 1);
  EXPECT_EQ(idle->transact(1, command.data(), 12, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr,
                           10'000),
            HALVO_ICC_NOT_STARTED);

  HVICCSimulatedCameraConfig config;
  config.answersAtOnce = true;  // the responder runs on the transport's thread
  addCamera(config);
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);
  std::vector<int> results;
  setScript([&](std::span<const uint8_t> c) {
    EXPECT_TRUE(transport->isTransportThread());
    // The calls below would wait for work that this very thread has to do, so they must be refused
    // instead of blocking it. The session is open here, so neither a missing camera nor a missing
    // session can be the reason.
    results.push_back(transport->open(1, 10'000));
    auto inner = container(1, kGetDeviceInfo, 9);
    results.push_back(transport->transact(1, inner.data(), 12, nullptr, 0, nullptr, nullptr,
                                          nullptr, 0, nullptr, 10'000));
    uint8_t buffer[16];
    results.push_back(transport->nextEvent(1, buffer, sizeof buffer, 1000));
    transport->waitForInitialDevices(60);  // returns at once
    return HVICCPTPAnswer::respond(kOK, tidOf(c));
  });
  clock->clear();
  EXPECT_EQ(transact(1, container(1, kGetDeviceInfo, 1)).result, HALVO_ICC_OK);
  EXPECT_EQ(results, std::vector<int>(3, HALVO_ICC_NOT_STARTED));
  EXPECT_EQ(clock->waits().size(), 1u) << "only the outer transaction waited";
  // The inner transaction was turned away before it reached the camera.
  EXPECT_EQ(seenCommands().size(), 1u);
}

// MARK: Events

TEST_F(Transport, EventQueueKeepsTheNewest256) {
  auto camera = addCamera();
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);
  int result;
  EXPECT_TRUE(readEvent(1, 32, &result).empty());
  EXPECT_EQ(result, 0) << "time-out 0 and nothing queued";
  for (uint32_t i = 0; i < 300; ++i)
    camera->pushEvent(container(4, 0x4002, 0, {i}));
  // Events are queued on the transport's thread. The transaction that follows them returns only
  // after they are in, so the reads below can use time-out 0.
  barrier();
  std::vector<std::vector<uint8_t>> read;
  while (true) {
    auto event = readEvent(1, 64, &result);
    // With time-out 0, a result of 0 means the queue is empty.
    if (result <= 0) break;
    read.push_back(event);
  }
  // 300 events meet room for 256, so the 300 - 256 = 44 oldest, numbered 0 to 43, are dropped and
  // 44 is the first one left.
  ASSERT_EQ(read.size(), 256u);
  EXPECT_EQ(read.front(), container(4, 0x4002, 0, {44}));
  EXPECT_EQ(read.back(), container(4, 0x4002, 0, {299}));
}

TEST_F(Transport, EventReadsCutToCapacityAndSeeTheCameraGo) {
  auto camera = addCamera();
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);
  auto twenty = container(4, 0x400D, 0, {1, 2});
  camera->pushEvent(twenty);
  barrier();
  int result = 0;
  EXPECT_EQ(readEvent(1, 12, &result), std::vector<uint8_t>(twenty.begin(), twenty.begin() + 12));
  // The full length is reported although 12 bytes were copied, so a caller can tell that the event
  // was cut. The rest is not kept: the next read gets the next event.
  EXPECT_EQ(result, 20);

  // A read already waiting when an event comes and its camera goes still receives the
  // event; the next read answers -2.
  std::shared_ptr<HVICCEntry> entry = transport->entry(1);
  // The entry is held directly because the transport no longer lists it after the removal. Signals
  // left over must be used up first, or the waitFor in the action would take an old one and the
  // camera would go before the new event was queued.
  while (entry->eventSignal.waitFor(0ns)) {
  }  // the first event's signal: reads take events without it
  clock->expireNextWait([&] {
    camera->pushEvent(container(4, 0x4002, 0, {3}));
    // Taking the event's signal here proves it is queued; the removal signals again.
    EXPECT_TRUE(entry->eventSignal.waitFor(5s));
    source->remove(camera);
    EXPECT_TRUE(eventually([&] { return transport->entry(1) == nullptr; }));
    return false;  // keep waiting: the semaphore was signalled meanwhile
  });
  // The event wins over the news that the camera is gone, because this read was already waiting.
  // One parameter makes 12 + 4 = 16 bytes.
  EXPECT_EQ(readEvent(1, 64, &result, 5000), container(4, 0x4002, 0, {3}));
  EXPECT_EQ(result, 16);
  readEvent(1, 64, &result, 5000);
  EXPECT_EQ(result, HALVO_ICC_GONE) << "the id is no longer listed";
}

TEST_F(Transport, EventsOfAnEarlierSessionAreNotReplayed) {
  auto camera = addCamera();
  camera->pushEvent(container(4, 0x4002, 0, {1}));  // no session yet: through the delegate
  // Takes the place of barrier(), which needs an open session on camera 1.
  addCamera();  // its report follows the event on the transport's thread
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);
  int result;
  readEvent(1, 64, &result);
  EXPECT_EQ(result, 0) << "the event queued before the session is dropped";

  camera->pushEvent(container(4, 0x4002, 0, {2}));  // in the session: the event handler
  barrier();
  EXPECT_EQ(readEvent(1, 64, &result), container(4, 0x4002, 0, {2}));
  readEvent(1, 64, &result);
  EXPECT_EQ(result, 0) << "each event is queued once";

  camera->pushEvent(container(4, 0x4002, 0, {3}));
  barrier();
  transport->close(1);
  // Waits for the camera's own side to close, so the next open begins a new session and does not
  // meet the old one still ending.
  ASSERT_TRUE(eventually([&] { return !camera->hasOpenSession(); }));
  ASSERT_EQ(transport->open(1, 10'000), HALVO_ICC_OK);
  readEvent(1, 64, &result);
  EXPECT_EQ(result, 0) << "an event of the closed session is not read in the next";
}

// MARK: Trace switch and load counter

TEST(HVICCPTPTrace, DecidesFromTheEnvironmentOrAMarkerFile) {
  const std::string home = "/home/user";
  const std::string atHome = home + "/Library/Application Support/Halvo/Tether/icc-trace";
  const std::string inContainer = home +
                                  "/Library/Containers/com.app.vorn.image.halvo/Data/Library/"
                                  "Application Support/Halvo/Tether/icc-trace";
  struct Case {
    const char *what;
    std::optional<std::string> environment;
    std::string marker;
    bool on;
  };
  // In the first two cases the variable is set, and that alone turns the trace on, even when it
  // holds 0. In the others it is unset and the marker file decides, which counts in two places
  // only.
  const Case cases[] = {
      {"set to the empty string", "", "", true},
      {"set to 0", "0", "", true},
      {"marker at home", std::nullopt, atHome, true},
      {"marker in the container", std::nullopt, inContainer, true},
      {"marker elsewhere", std::nullopt, "/tmp/icc-trace", false},
      {"nothing", std::nullopt, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The file check is passed in as a function that knows a single path, so the test touches no
    // disk.
    EXPECT_EQ(HVICCPTPTrace::decide(c.environment, home,
                                    [&](const std::string &path) { return path == c.marker; }),
              c.on);
  }
}

TEST(HVICCPTPLoadCounter, ReportsTheBusiestOpcodesOncePerWindow) {
  HVICCPTPLoadCounter counter;
  // Times are in nanoseconds. Starting at 5 s instead of 0 shows that the window runs from the
  // first command: the report made at 17 s speaks of 12 s.
  const uint64_t s = 1'000'000'000;
  uint64_t t = 5 * s;
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(counter.count(0x9116, t));
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(counter.count(0x1001, t + s));
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(counter.count(0x100B, t + 2 * s));
  // 9 s into the window is still too early for a report; the second window below is reported at 10
  // s.
  EXPECT_FALSE(counter.count(0x1002, t + 9 * s));
  auto report = counter.count(0x1009, t + 12 * s);
  ASSERT_TRUE(report);
  // 5 + 3 + 3 + 1 = 12 commands in 12 s give 1.0/s; the 0x1009 that triggers the report is not
  // among them. Three opcodes are listed, so 0x1002 with its single command is left out. Of the
  // two with 3 commands, the lower opcode stands first.
  EXPECT_EQ(*report,
            "[HV-MAC-154] PTP load: 12 commands in the last 12 s (1.0/s) \u2014 top 0x9116 "
            "\u00d75, 0x1001 \u00d73, 0x100b \u00d73");
  // The command that closed the window opens the next one with a count of 1.
  auto next = counter.count(0x1009, t + 22 * s);
  ASSERT_TRUE(next);
  // The one command counted is the earlier 0x1009, and 1 in 10 s is 0.1/s. Places without an
  // opcode are printed as 0x0000 with a count of 0.
  EXPECT_EQ(*next,
            "[HV-MAC-154] PTP load: 1 commands in the last 10 s (0.1/s) \u2014 top 0x1009 "
            "\u00d71, 0x0000 \u00d70, 0x0000 \u00d70");
}

}  // namespace
