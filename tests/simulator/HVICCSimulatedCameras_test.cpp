/*
 * Drives simulated cameras and the device browser while running their callbacks by hand on the
 * test's own thread. A ManualExecutor collects the tasks that browser and cameras post, and
 * delegates and completions hear nothing until a test runs that queue. The fixture's responder
 * records each command that reaches it and answers from `next` when one is set, so a test primes
 * an answer, sends a command, and compares the record and the delegate's log with what it expects.
 * Commands reach the responder only once the camera's session is open, apart from the one that
 * opens it.
 */
#include "simulator/HVICCSimulatedCameras.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/HVICCDeviceBrowser.h"
#include "platform/HVPTPCodes.h"

namespace {

using namespace HVPTPOperation;
using namespace HVPTPResponse;

// The browser's thread, run by hand: tasks queue up (from any thread) until the test runs them.
struct ManualExecutor {
  // The queue sits behind a shared pointer because every executor handed out keeps its own
  // reference. A task posted after the ManualExecutor is gone still lands in a live queue, where
  // it is simply never run.
  struct State {
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::function<void()>> tasks;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  HVICCExecutor executor() {
    return [state = state](std::function<void()> task) {
      {
        std::lock_guard lock(state->mutex);
        state->tasks.push_back(std::move(task));
      }
      // Notified after the lock is released, so the woken thread does not run straight into a held
      // mutex.
      state->queued.notify_all();
    };
  }
  // Runs one task, waiting up to `wait` for one to come; false when none came.
  bool runOne(std::chrono::milliseconds wait) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      // The predicate is tested before sleeping, so a wait of 0 ms still takes a task that is
      // already queued and returns false at once on an empty queue. runAll depends on this.
      if (!state->queued.wait_for(lock, wait, [&] { return !state->tasks.empty(); })) return false;
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    // Runs with the mutex released: a task may post another one, which would deadlock on the same
    // mutex.
    task();
    return true;
  }
  // Runs the tasks queued now, without waiting.
  std::size_t runAll() {
    std::size_t count = 0;
    // A task posted by one of these tasks is run and counted too, because the loop ends only at an
    // empty queue.
    while (runOne(std::chrono::milliseconds(0)))
      ++count;
    return count;
  }
  // Runs tasks as they come until `done` holds (the camera's worker answers on its own
  // thread); gives up after 5 s.
  bool runUntil(const std::function<bool()> &done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested between tasks, so tasks queued behind the one that fulfilled it stay
    // queued. Tests that need those as well call runAll afterwards.
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      // The result is ignored on purpose: after 10 ms without a task the loop just looks at the
      // condition and the deadline again.
      runOne(std::chrono::milliseconds(10));
    }
    return true;
  }
};

// Flattens the reports into one ordered list of text, so that a single comparison checks order,
// names and the moreComing flag of additions.
struct BrowserLog : HVICCDeviceBrowserDelegate {
  std::vector<std::string> lines;
  void deviceBrowserDidAddDevice(HVICCDeviceBrowser &, const std::shared_ptr<HVICCDevice> &device,
                                 bool moreComing) override {
    lines.push_back("add " + device->name() + (moreComing ? " more" : ""));
  }
  void deviceBrowserDidRemoveDevice(HVICCDeviceBrowser &,
                                    const std::shared_ptr<HVICCDevice> &device, bool) override {
    lines.push_back("remove " + device->name());
  }
};

// Events are logged by size alone, which is why the tests push events of different lengths to tell
// them apart. An error passed on closing is not logged.
struct DeviceLog : HVICCDeviceDelegate {
  std::vector<std::string> lines;
  void didRemoveDevice(HVICCDevice &) override { lines.push_back("removed"); }
  void deviceDidOpenSession(HVICCDevice &, const std::optional<HVICCError> &error) override {
    lines.push_back(error ? "opened with error " + error->description : "opened");
  }
  void deviceDidCloseSession(HVICCDevice &, const std::optional<HVICCError> &) override {
    lines.push_back("closed");
  }
  void cameraDeviceDidReceivePTPEvent(HVICCCameraDevice &,
                                      const std::vector<uint8_t> &event) override {
    lines.push_back("delegate event " + std::to_string(event.size()));
  }
};

HVICCSimulatedCameraConfig named(const std::string &name) {
  HVICCSimulatedCameraConfig config;
  config.name = name;
  return config;
}

// A PTP container holds its code in bytes 6 and 7, low byte first: 01 10 gives 0x01 | 0x10 << 8 =
// 0x1001. The container must hold at least 8 bytes.
uint16_t codeOf(std::span<const uint8_t> c) {
  return static_cast<uint16_t>(c[6] | c[7] << 8);
}
// The transaction ID follows the code in bytes 8 to 11, again low byte first, so 02 01 00 00 reads
// as 258. This needs the full 12-byte header.
uint32_t tidOf(std::span<const uint8_t> c) {
  return static_cast<uint32_t>(c[8] | c[9] << 8 | c[10] << 16 | c[11] << 24);
}

std::vector<uint8_t> commandInTransaction(uint16_t code, uint32_t tid) {
  return HVICCPTPAnswer::responseContainer(code, tid);  // same layout; the type is not looked at
}

TEST(HVICCDeviceBrowser, ReportsPresentAddedAndRemovedCamerasOfTheMask) {
  auto source = std::make_shared<HVICCSimulatedCameras>();
  auto a = source->add(named("A"), HVICCFunctionResponder::alwaysOK());
  auto b = source->add(named("B"), HVICCFunctionResponder::alwaysOK());
  ManualExecutor thread;
  auto log = std::make_shared<BrowserLog>();
  // Held by pointer so that the test can destroy the browser while a report is still queued.
  auto browser = std::make_unique<HVICCDeviceBrowser>(source);
  browser->setDelegate(log);
  browser->setBrowsedDeviceTypeMask(HVICCDeviceTypeCamera | HVICCDeviceLocationTypeLocal);
  browser->start(thread.executor());
  EXPECT_TRUE(log->lines.empty()) << "reports run on the browser's thread only";
  thread.runAll();
  auto c = source->add(named("C"), HVICCFunctionResponder::alwaysOK());
  source->remove(a);
  thread.runAll();
  // A and B were both present at the start and are reported as one batch, so A announces more and
  // B, the last, does not. C came alone.
  const std::vector<std::string> expected = {"add A more", "add B", "add C", "remove A"};
  EXPECT_EQ(log->lines, expected);

  // Reports queued before the browser goes are dropped.
  source->remove(b);
  // B's removal is queued at this point. Running it must neither touch the destroyed browser nor
  // reach the log, so the expected lines stay the same.
  browser.reset();
  thread.runAll();
  EXPECT_EQ(log->lines, expected);
}

TEST(HVICCDeviceBrowser, SeesNothingOutsideItsMaskOrWithoutASource) {
  auto source = std::make_shared<HVICCSimulatedCameras>();
  source->add(named("A"), HVICCFunctionResponder::alwaysOK());
  struct Case {
    std::shared_ptr<HVICCDeviceSource> source;
    uint32_t mask;
  };
  // Each row spoils one thing: the device type, the location, or the source, which is null in the
  // last row although its mask fits a camera.
  const Case cases[] = {
      {source, HVICCDeviceTypeScanner | HVICCDeviceLocationTypeLocal},
      {source, HVICCDeviceTypeCamera | HVICCDeviceLocationTypeShared},
      {nullptr, HVICCDeviceTypeCamera | HVICCDeviceLocationTypeLocal},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mask);
    ManualExecutor thread;
    auto log = std::make_shared<BrowserLog>();
    HVICCDeviceBrowser browser(c.source);
    browser.setDelegate(log);
    browser.setBrowsedDeviceTypeMask(c.mask);
    browser.start(thread.executor());
    thread.runAll();
    EXPECT_TRUE(log->lines.empty());
  }
  // Without a process source, a default browser sees no camera either.
  HVICCDeviceSource::setProcessSource(nullptr);
  ManualExecutor thread;
  auto log = std::make_shared<BrowserLog>();
  HVICCDeviceBrowser browser;
  browser.setDelegate(log);
  browser.setBrowsedDeviceTypeMask(0x101);
  browser.start(thread.executor());
  // Stricter than the empty log checked above: without a source, start must not even queue a task.
  EXPECT_EQ(thread.runAll(), 0u);
}

class SimulatedCamera : public ::testing::Test {
 protected:
  // OpenBehaviours calls this again for each of its cases, so log, record, responder and camera
  // are all replaced here. The executor, the source with its earlier cameras, and `next` carry
  // over.
  void SetUp() override {
    delegate = std::make_shared<DeviceLog>();
    seen.clear();
    responder = std::make_shared<HVICCFunctionResponder>(
        [this](std::span<const uint8_t> cmd, std::span<const uint8_t> out) {
          // Recorded before an answer is chosen, so commands that end in an error or a stall
          // appear in `seen` too.
          seen.push_back({codeOf(cmd), tidOf(cmd), out.size()});
          if (next) {
            HVICCPTPAnswer a = std::move(*next);
            // A moved-from optional still counts as filled. Without the reset, the following
            // command would be answered with the emptied answer.
            next.reset();
            return a;
          }
          return HVICCPTPAnswer::respond(kOK, tidOf(cmd));
        });
    camera = source->add(named("Cam"), responder);
    camera->bindExecutor(thread.executor());
    camera->setDelegate(delegate);
  }
  bool open() {
    // The outer optional tells whether the completion ran, the inner one whether it carried an
    // error. open() is true only for a completion without an error.
    std::optional<std::optional<HVICCError>> result;
    camera->requestOpenSession([&](std::optional<HVICCError> e) { result = e; });
    thread.runUntil([&] { return result.has_value(); });
    return result && !*result;
  }
  struct Seen {
    uint16_t code;
    uint32_t tid;
    std::size_t dataOut;
    bool operator==(const Seen &) const = default;
  };
  struct Result {
    std::vector<uint8_t> dataIn, response;
    std::optional<HVICCError> error;
  };
  // A held completion may run after send returned: the result lives as long as it does.
  std::optional<Result> send(uint16_t code, uint32_t tid, std::vector<uint8_t> out = {}) {
    // Returns nothing when the camera holds the transaction or no answer comes in time. The
    // completion shares ownership of the result, so it can still write there later.
    auto result = std::make_shared<std::optional<Result>>();
    camera->requestSendPTPCommand(commandInTransaction(code, tid), std::move(out),
                                  [result](auto dataIn, auto response, auto error) {
                                    *result = Result{std::move(dataIn), std::move(response), error};
                                  });
    EXPECT_FALSE(*result) << "completions never run inside the request";
    // A held transaction does not complete by itself. Without the second condition every stall
    // would cost the full 5 s of runUntil.
    thread.runUntil([&] { return result->has_value() || camera->stalledCount() > 0; });
    return *result;
  }

  ManualExecutor thread;
  std::shared_ptr<HVICCSimulatedCameras> source = std::make_shared<HVICCSimulatedCameras>();
  std::shared_ptr<DeviceLog> delegate = std::make_shared<DeviceLog>();
  std::vector<Seen> seen;
  // Used up by the first command that reaches the responder, which includes the one that opens the
  // session. Set it after open() unless the opening itself is to be answered specially.
  std::optional<HVICCPTPAnswer> next;
  std::shared_ptr<HVICCFunctionResponder> responder;
  std::shared_ptr<HVICCSimulatedCamera> camera;
};

TEST_F(SimulatedCamera, SessionCarriesRenumberedTransactions) {
  auto refused = send(kGetDeviceInfo, 7);
  ASSERT_TRUE(refused && refused->error);
  EXPECT_EQ(refused->error->code, HVICCErrorSessionNotOpen);
  EXPECT_TRUE(seen.empty());

  ASSERT_TRUE(open());
  EXPECT_TRUE(camera->hasOpenSession());
  // The answer carries 1, the number the camera gives this transaction, and not the 7 its caller
  // chose.
  next = HVICCPTPAnswer::respond(kOK, 1);
  next->dataIn = {1, 2, 3};
  auto first = send(kGetDeviceInfo, 7, {9, 9});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dataIn, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(tidOf(first->response), 1u);
  EXPECT_FALSE(first->error);
  send(kGetStorageIDs, 8);

  bool closed = false;
  camera->requestCloseSession([&](auto error) { closed = !error; });
  thread.runUntil([&] { return closed; });
  // The delegate's report of the closing may be queued behind the completion that ended the wait.
  thread.runAll();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(camera->hasOpenSession());
  // Opening takes number 0 and the commands after it count up from 1, so the callers' 7 and 8
  // never reach the responder. The command refused before the opening used up no number.
  EXPECT_EQ(seen, (std::vector<Seen>{{kOpenSession, 0, 0},
                                     {kGetDeviceInfo, 1, 2},
                                     {kGetStorageIDs, 2, 0},
                                     {kCloseSession, 3, 0}}));
  EXPECT_EQ(delegate->lines, (std::vector<std::string>{"opened", "closed"}));
}

TEST_F(SimulatedCamera, OpenBehaviours) {
  struct Case {
    const char *what;
    HVICCSimulatedOpen open;
    std::optional<HVICCPTPAnswer> openSessionAnswer;
    bool answered, succeeds, sessionOpen;
    std::vector<std::string> delegateLines;
  };
  HVICCSimulatedOpen fails;
  fails.error = HVICCError{-1, "busy"};
  HVICCSimulatedOpen silent;
  silent.neverAnswers = true;
  HVICCSimulatedOpen staysClosed;
  staysClosed.sessionStaysClosed = true;
  HVICCSimulatedOpen lateError;
  lateError.didOpenSessionError = HVICCError{-2, "late"};
  // Completion, session state and delegate report are separate outcomes, and the rows pull them
  // apart. "stays closed" completes without an error yet leaves no open session, while "delegate
  // error" leaves one open although the delegate hears of an error. 0x201E, PTP's Session Already
  // Open, counts as success.
  const Case cases[] = {
      {"fails", fails, std::nullopt, true, false, false, {}},
      {"never answers", silent, std::nullopt, false, false, false, {}},
      {"stays closed", staysClosed, std::nullopt, true, true, false, {"opened"}},
      {"delegate error", lateError, std::nullopt, true, true, true, {"opened with error late"}},
      {"camera refuses", {}, HVICCPTPAnswer::respond(0x2019, 0), true, false, false, {}},
      {"already open", {}, HVICCPTPAnswer::respond(0x201E, 0), true, true, true, {"opened"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    camera->setOpenBehaviour(c.open);
    next = c.openSessionAnswer;
    std::optional<std::optional<HVICCError>> result;
    camera->requestOpenSession([&](std::optional<HVICCError> e) { result = e; });
    // Waiting for the silent camera would only run into the 5 s limit.
    if (c.answered) thread.runUntil([&] { return result.has_value(); });
    thread.runAll();
    EXPECT_EQ(result.has_value(), c.answered);
    if (result) {
      EXPECT_EQ(!*result, c.succeeds);
    }
    EXPECT_EQ(camera->hasOpenSession(), c.sessionOpen);
    EXPECT_EQ(delegate->lines, c.delegateLines);
  }
}

TEST_F(SimulatedCamera, DelayedOpenAnswersLater) {
  HVICCSimulatedOpen delayed;
  delayed.delay = std::chrono::milliseconds(20);
  camera->setOpenBehaviour(delayed);
  // The clock starts before the request, so the whole delay falls inside the measured time. Only
  // the lower bound is checked, which leaves room for a slow machine.
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(open());
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(20));
  EXPECT_TRUE(camera->hasOpenSession());
}

TEST_F(SimulatedCamera, EventsArriveOnceThroughHandlerOrDelegate) {
  std::vector<std::size_t> handled;
  camera->setPTPEventHandler([&](const std::vector<uint8_t> &e) { handled.push_back(e.size()); });
  camera->pushEvent(std::vector<uint8_t>(12));  // no session: the delegate
  // Drained before the opening, so the first event is delivered while there is still no session.
  thread.runAll();
  ASSERT_TRUE(open());
  camera->pushEvent(std::vector<uint8_t>(16));  // session and handler: the handler
  next = HVICCPTPAnswer::respond(kOK, 1);
  // Events attached to an answer must take the same route as pushed ones, here to the handler.
  next->events = {std::vector<uint8_t>(20)};
  auto result = send(kInitiateCapture, 3);
  ASSERT_TRUE(result);
  thread.runAll();
  EXPECT_EQ(handled, (std::vector<std::size_t>{16, 20}));
  EXPECT_EQ(delegate->lines, (std::vector<std::string>{"delegate event 12", "opened"}));
}

TEST_F(SimulatedCamera, StallsFailsAndVanishesMidTransaction) {
  ASSERT_TRUE(open());
  next = HVICCPTPAnswer::respond(kOK, 1);
  next->error = HVICCError{-3, "pipe stalled"};
  auto failed = send(kGetDeviceInfo, 1);
  ASSERT_TRUE(failed && failed->error);
  EXPECT_EQ(failed->error->description, "pipe stalled");

  next = HVICCPTPAnswer::respond(kOK, 2);
  next->stall = true;
  EXPECT_FALSE(send(kGetObject, 2));
  EXPECT_EQ(camera->stalledCount(), 1u);
  // Releasing lets the held completion be queued, and the next line runs it. It writes into a
  // result whose send() has already returned.
  EXPECT_EQ(camera->releaseStalled(), 1u);
  EXPECT_TRUE(thread.runOne(std::chrono::seconds(5)));

  next = HVICCPTPAnswer::respond(kOK, 3);
  next->stall = true;
  auto held = std::make_shared<std::optional<HVICCError>>();
  // Sent directly because send() would give up its result at the stall. An absent error is stored
  // as a default one, so a filled `held` means that the completion ran, and its code then tells
  // why.
  camera->requestSendPTPCommand(
      commandInTransaction(kGetObject, 3), {},
      [held](auto, auto, auto error) { *held = error.value_or(HVICCError{}); });
  thread.runUntil([&] { return camera->stalledCount() > 0; });
  source->remove(camera);
  thread.runAll();
  EXPECT_TRUE(camera->isGone());
  EXPECT_FALSE(camera->hasOpenSession());
  ASSERT_TRUE(*held) << "a held transaction is not left waiting when its camera goes";
  EXPECT_EQ((*held)->code, HVICCErrorDeviceGone);
  EXPECT_EQ(camera->releaseStalled(), 0u) << "nothing stays held once the camera went";
  // A request to a camera that is gone must still complete, with an error, and not leave its
  // caller waiting.
  auto late = send(kGetDeviceInfo, 4);
  ASSERT_TRUE(late && late->error);
  EXPECT_EQ(late->error->code, HVICCErrorDeviceGone);
  camera->pushEvent(std::vector<uint8_t>(12));
  thread.runAll();
  // The event pushed after the removal is missing here: "removed" is the last thing the delegate
  // hears.
  EXPECT_EQ(delegate->lines, (std::vector<std::string>{"opened", "removed"}));
  EXPECT_TRUE(source->cameras().empty());
}

}  // namespace
