/*
 * Checks that the session's argument-free capture() forwards plain options to the overload that
 * takes options, and hands back that call's outcome. The recording subclass finishes its
 * asynchronous calls at once with ready futures, so nothing here waits or needs a thread. Tests
 * set failWith before the call and read captured after it.
 */
#include "kit/model/HVTetherSession.h"

#include <gtest/gtest.h>

#include "kit/model/HVTetherBackend.h"
#include "kit/model/HVTetherError.h"
#include "kit/model/HVTetherWidgetSessions.h"

namespace {

template <class T>
std::future<T> ready(T value) {
  // The future keeps the shared state alive, so it stays ready after the local promise is gone.
  std::promise<T> promise;
  promise.set_value(std::move(value));
  return promise.get_future();
}

std::future<void> done() {
  std::promise<void> promise;
  promise.set_value();
  return promise.get_future();
}

// A session that records the capture options it was given and fails when told to.
class RecordingSession final : public HVTetherSession {
 public:
  using HVTetherSession::capture;

  std::optional<HVTetherCaptureOptions> captured;
  std::optional<HVTetherError> failWith;

  HVTetherCameraDescriptor camera() const override { return {}; }
  std::future<HVTetherCapabilities> capabilities() override {
    return ready(HVTetherCapabilities{HVTetherCapabilities::capture});
  }
  bool isOpen() const override { return true; }
  std::future<void> open() override { return done(); }
  // Overriding this overload alone would hide the argument-free one, so the using-declaration
  // above is needed for session.capture(). The options are stored before failWith is looked at, so
  // a failing call is recorded too.
  std::future<void> capture(const HVTetherCaptureOptions &options) override {
    captured = options;
    if (!failWith) return done();
    // The failure travels inside the future and surfaces at get(), not at the call.
    std::promise<void> promise;
    promise.set_exception(std::make_exception_ptr(*failWith));
    return promise.get_future();
  }
  std::future<void> autofocus(const HVTetherAFRequest &) override { return done(); }
  std::future<std::vector<HVTetherPropertyDescriptor>> properties() override {
    return ready(std::vector<HVTetherPropertyDescriptor>{});
  }
  std::future<void> setProperty(HVTetherPropertyID, const HVTetherPropertyValue &) override {
    return done();
  }
  std::future<void> startLiveView(const HVTetherLiveViewOptions &) override { return done(); }
  std::future<void> stopLiveView() override { return done(); }
  std::future<void> close() override { return done(); }
  bool isLiveViewRunning() const override { return false; }
};

TEST(HVTetherSession, PlainCaptureAsksForNoAutofocusAndNoBulb) {
  RecordingSession session;
  // Starts from the opposite values, so a capture() that never reached the override would fail the
  // comparison.
  session.captured = HVTetherCaptureOptions{true, 30.0};
  HVTetherSession &base = session;
  base.capture().get();
  EXPECT_EQ(session.captured, (HVTetherCaptureOptions{false, std::nullopt}));
}

TEST(HVTetherSession, PlainCapturePassesTheFailureOn) {
  RecordingSession session;
  session.failWith = HVTetherError(HVTetherError::Code::notSupported, "USB mode refuses capture.");
  std::future<void> result = session.capture();
  try {
    result.get();
    ADD_FAILURE() << "no failure";
  } catch (const HVTetherError &e) {
    EXPECT_EQ(e, *session.failWith);
  }
}

}  // namespace
