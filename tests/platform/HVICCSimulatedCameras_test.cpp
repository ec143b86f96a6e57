/*
 * Runs the simulated cameras, and the browser that finds them, on one thread with no hardware.
 * Both hand their reports and completions to an executor, which here is a plain queue, so nothing
 * is delivered until a test drains it and the order of log lines is fixed. Commands reach a
 * responder that records code, transaction id and data size, then gives either a one-time scripted
 * answer or a plain 0x2001. Tests compare those records and the delegates' log lines with exact
 * lists. The delayed open is the exception: it waits in real time.
 */
#include "platform/HVICCSimulatedCameras.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/HVICCDeviceBrowser.h"

namespace {

// The browser's thread, run by hand.
struct ManualExecutor {
  // Held by shared pointer because each executor captures its own reference: a browser or camera
  // that outlives this struct can still queue tasks without touching a destroyed deque.
  std::shared_ptr<std::deque<std::function<void()>>> tasks =
      std::make_shared<std::deque<std::function<void()>>>();
  HVICCExecutor executor() {
    return [tasks = tasks](std::function<void()> task) { tasks->push_back(std::move(task)); };
  }
  // Runs until the queue is empty, including tasks that running tasks add, and returns how many
  // ran. Tests use the count to tell "nothing was queued" from "something ran but logged nothing".
  std::size_t runAll() {
    std::size_t count = 0;
    while (!tasks->empty()) {
      // The task is moved out and popped before it runs, since it may push onto the same deque.
      auto task = std::move(tasks->front());
      tasks->pop_front();
      task();
      ++count;
    }
    return count;
  }
};

// Turns each report into one line of text, so a single vector comparison checks content, order and
// absence of extras. The more-coming flag is kept for additions and ignored for removals.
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

// Only an open error leaves its description in the log; a close logs "closed" with or without an
// error. Events are logged by size alone, so tests give each event a different length to tell them
// apart.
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

// Reads the 16-bit code at offset 6, low byte first: bytes 09 10 give 0x1009. The span must hold
// at least 8 bytes, as nothing is checked here.
uint16_t codeOf(std::span<const uint8_t> c) {
  return static_cast<uint16_t>(c[6] | c[7] << 8);
}
// Reads the 32-bit transaction id at offset 8, low byte first, so 08 00 00 00 gives 8. It needs at
// least 12 bytes. The shifts work on int, hence the cast back to unsigned.
uint32_t tidOf(std::span<const uint8_t> c) {
  return static_cast<uint32_t>(c[8] | c[9] << 8 | c[10] << 16 | c[11] << 24);
}

std::vector<uint8_t> command(uint16_t code, uint32_t tid) {
  return HVICCPTPAnswer::responseContainer(code, tid);  // same layout; the type is not looked at
}

TEST(HVICCDeviceBrowser, ReportsPresentAddedAndRemovedCamerasOfTheMask) {
  auto source = std::make_shared<HVICCSimulatedCameras>();
  auto a = source->add(named("A"), HVICCFunctionResponder::alwaysOK());
  auto b = source->add(named("B"), HVICCFunctionResponder::alwaysOK());
  ManualExecutor thread;
  auto log = std::make_shared<BrowserLog>();
  auto browser = std::make_unique<HVICCDeviceBrowser>(source);
  browser->setDelegate(log);
  browser->setBrowsedDeviceTypeMask(HVICCDeviceTypeCamera | HVICCDeviceLocationTypeLocal);
  browser->start(thread.executor());
  EXPECT_TRUE(log->lines.empty()) << "reports run on the browser's thread only";
  thread.runAll();
  auto c = source->add(named("C"), HVICCFunctionResponder::alwaysOK());
  // C is added and A removed before the queue is drained again, so the log must show both in the
  // order they happened.
  source->remove(a);
  thread.runAll();
  // "more" marks an addition with another right behind it: A is followed by B in the first batch,
  // while B ends that batch and C comes alone.
  const std::vector<std::string> expected = {"add A more", "add B", "add C", "remove A"};
  EXPECT_EQ(log->lines, expected);

  // Reports queued before the browser goes are dropped.
  source->remove(b);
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
  // Each case breaks one condition while the others hold: the wrong device type, the wrong
  // location, and no source at all. A camera must match both the type and the location bits to be
  // reported.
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
  // Stricter than an empty log: starting without a source must not even queue a task.
  EXPECT_EQ(thread.runAll(), 0u);
}

class SimulatedCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh log and an empty record let a test call SetUp again for each of its cases. The
    // source is kept, so every call adds one more camera to it, and a pending scripted answer is
    // not cleared.
    delegate = std::make_shared<DeviceLog>();
    seen.clear();
    responder = std::make_shared<HVICCFunctionResponder>(
        [this](std::span<const uint8_t> cmd, std::span<const uint8_t> out) {
          seen.push_back({codeOf(cmd), tidOf(cmd), out.size()});
          // A scripted answer serves one command only. Moving out of the optional leaves it
          // engaged, so it is reset explicitly; otherwise the next command would get the
          // moved-from answer again.
          if (next) {
            HVICCPTPAnswer a = std::move(*next);
            next.reset();
            return a;
          }
          return HVICCPTPAnswer::respond(0x2001, tidOf(cmd));
        });
    camera = source->add(named("Cam"), responder);
    camera->bindExecutor(thread.executor());
    camera->setDelegate(delegate);
  }
  bool open() {
    // Two levels: the outer optional is empty while no completion has run, the inner one is empty
    // when the open succeeded. Both a missing answer and an error make this return false.
    std::optional<std::optional<HVICCError>> result;
    camera->requestOpenSession([&](std::optional<HVICCError> e) { result = e; });
    thread.runAll();
    return result && !*result;
  }
  // What the camera side received: only the size of the outgoing data is kept, not its bytes.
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
  // Returns nullopt when the completion did not run while the queue was drained, as with a stalled
  // answer. A failed command still returns a Result, with its error set, so callers check both
  // levels.
  std::optional<Result> send(uint16_t code, uint32_t tid, std::vector<uint8_t> out = {}) {
    std::optional<Result> result;
    camera->requestSendPTPCommand(command(code, tid), std::move(out),
                                  [&](auto dataIn, auto response, auto error) {
                                    result = Result{std::move(dataIn), std::move(response), error};
                                  });
    EXPECT_FALSE(result) << "completions never run inside the request";
    thread.runAll();
    return result;
  }

  ManualExecutor thread;
  std::shared_ptr<HVICCSimulatedCameras> source = std::make_shared<HVICCSimulatedCameras>();
  std::shared_ptr<DeviceLog> delegate = std::make_shared<DeviceLog>();
  std::vector<Seen> seen;
  std::optional<HVICCPTPAnswer> next;
  std::shared_ptr<HVICCFunctionResponder> responder;
  std::shared_ptr<HVICCSimulatedCamera> camera;
};

TEST_F(SimulatedCamera, SessionCarriesRenumberedTransactions) {
  // Refused before it reaches the responder, which is why the record stays empty.
  auto refused = send(0x1001, 7);
  ASSERT_TRUE(refused && refused->error);
  EXPECT_EQ(refused->error->code, HVICCErrorSessionNotOpen);
  EXPECT_TRUE(seen.empty());

  ASSERT_TRUE(open());
  EXPECT_TRUE(camera->hasOpenSession());
  next = HVICCPTPAnswer::respond(0x2001, 1);
  next->dataIn = {1, 2, 3};
  auto first = send(0x1001, 7, {9, 9});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dataIn, (std::vector<uint8_t>{1, 2, 3}));
  // The caller sent id 7 but gets the response with the session's own id, 1; it is not translated
  // back.
  EXPECT_EQ(tidOf(first->response), 1u);
  EXPECT_FALSE(first->error);
  send(0x1004, 8);

  bool closed = false;
  camera->requestCloseSession([&](auto error) { closed = !error; });
  thread.runAll();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(camera->hasOpenSession());
  // Opening goes out with id 0, then the session counts by itself: the caller's 7 and 8 become 1
  // and 2, and closing takes 3. The refused first command used up no number. The 2 in the second
  // entry is the size of {9, 9}.
  EXPECT_EQ(seen,
            (std::vector<Seen>{{0x1002, 0, 0}, {0x1001, 1, 2}, {0x1004, 2, 0}, {0x1003, 3, 0}}));
  EXPECT_EQ(delegate->lines, (std::vector<std::string>{"opened", "closed"}));
}

TEST_F(SimulatedCamera, OpenBehaviours) {
  struct Case {
    const char *what;
    HVICCSimulatedOpen open;
    std::optional<HVICCPTPAnswer> openSessionAnswer;
    // Three separate facts: whether the completion ran, whether it ran without an error, and
    // whether the camera then reports an open session. They can disagree: "stays closed" succeeds
    // and logs "opened" yet has no session, and "delegate error" has a session although the
    // delegate was given an error.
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
    // Called by hand so that each case gets its own camera and log; a session left open by one
    // case would otherwise spoil the next.
    SetUp();
    camera->setOpenBehaviour(c.open);
    // For cases with nullopt the responder falls back to its plain 0x2001 answer.
    next = c.openSessionAnswer;
    std::optional<std::optional<HVICCError>> result;
    camera->requestOpenSession([&](std::optional<HVICCError> e) { result = e; });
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
  std::atomic<bool> answered = false;
  // Replaces the manual queue with an executor that runs the task at once on whichever thread
  // calls it. The flag is atomic for that reason, and it is set after the task returns, so seeing
  // it true means the task's effects are in place.
  camera->bindExecutor([&](std::function<void()> task) {
    task();
    answered = true;
  });
  camera->requestOpenSession([](auto) {});
  EXPECT_FALSE(answered);
  // Polls for at least a second in total (500 times 2 ms) against a delay of 20 ms, and stops as
  // soon as the answer is there.
  for (int i = 0; i < 500 && !answered; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(answered);
  EXPECT_TRUE(camera->hasOpenSession());
}

// The lengths 12, 16 and 20 identify the events. A handler alone is not enough to receive one:
// without an open session the event goes to the delegate. An event attached to an answer takes the
// same route as a pushed one.
TEST_F(SimulatedCamera, EventsArriveOnceThroughHandlerOrDelegate) {
  std::vector<std::size_t> handled;
  camera->setPTPEventHandler([&](const std::vector<uint8_t> &e) { handled.push_back(e.size()); });
  camera->pushEvent(std::vector<uint8_t>(12));  // no session: the delegate
  thread.runAll();
  ASSERT_TRUE(open());
  camera->pushEvent(std::vector<uint8_t>(16));  // session and handler: the handler
  next = HVICCPTPAnswer::respond(0x2001, 1);
  next->events = {std::vector<uint8_t>(20)};
  auto result = send(0x100E, 3);
  ASSERT_TRUE(result);
  thread.runAll();
  EXPECT_EQ(handled, (std::vector<std::size_t>{16, 20}));
  EXPECT_EQ(delegate->lines, (std::vector<std::string>{"delegate event 12", "opened"}));
}

TEST_F(SimulatedCamera, StallsFailsAndVanishesMidTransaction) {
  ASSERT_TRUE(open());
  next = HVICCPTPAnswer::respond(0x2001, 1);
  // The answer carries both a response and an error; the error must reach the caller with its
  // description intact.
  next->error = HVICCError{-3, "pipe stalled"};
  auto failed = send(0x1001, 1);
  ASSERT_TRUE(failed && failed->error);
  EXPECT_EQ(failed->error->description, "pipe stalled");

  next = HVICCPTPAnswer::respond(0x2001, 2);
  next->stall = true;
  EXPECT_FALSE(send(0x1009, 2));
  EXPECT_EQ(camera->stalledCount(), 1u);
  EXPECT_EQ(camera->releaseStalled(), 1u);
  EXPECT_EQ(thread.runAll(), 1u);

  next = HVICCPTPAnswer::respond(0x2001, 3);
  next->stall = true;
  EXPECT_FALSE(send(0x1009, 3));
  source->remove(camera);
  thread.runAll();
  EXPECT_TRUE(camera->isGone());
  EXPECT_FALSE(camera->hasOpenSession());
  EXPECT_EQ(camera->releaseStalled(), 0u) << "a vanished camera drops what it held";
  // The test's own pointer keeps the removed camera usable, and a command sent to it is still
  // answered, with an error, rather than left waiting.
  auto late = send(0x1001, 4);
  ASSERT_TRUE(late && late->error);
  EXPECT_EQ(late->error->code, HVICCErrorDeviceGone);
  camera->pushEvent(std::vector<uint8_t>(12));
  thread.runAll();
  // Vanishing with a session open logs "removed" but no "closed", and the event pushed afterwards
  // leaves no line.
  EXPECT_EQ(delegate->lines, (std::vector<std::string>{"opened", "removed"}));
  EXPECT_TRUE(source->cameras().empty());
}

}  // namespace
