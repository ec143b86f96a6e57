// The connection's request path with a fake driver: what each request kind calls
// and answers, byte for byte, the checks of missing arguments, payloads that do not
// decode, failures of the driver and of the reply's own encoding, downloads, the
// delivery of events and frames, and the two timing lines of the request hop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/HVLog.h"
#include "platform/HVManualQueue.h"
#include "platform/HVUniqueFD.h"
#include "service/HVCameraServiceConnection.h"
#include "tests/service/HVFakeCameraDriver.h"
#include "tests/support/HVTestTemporary.h"

using namespace std::chrono_literals;

namespace {

using Envelope = HVTetherXPCEnvelope;

// Stands in for the far end of the connection. Deliveries are kept in arrival order, and a
// delivery is recorded even when `accepts` is false, so a test can see what was offered as well as
// how it was answered.
class RecordingClient : public HVCameraServiceClientProtocol {
 public:
  bool event(HVIPCBytes data) override {
    events.push_back(std::move(data));
    return accepts;
  }
  bool liveViewFrame(HVIPCBytes jpeg, HVIPCBytes info) override {
    frames.emplace_back(std::move(jpeg), std::move(info));
    return accepts;
  }
  // Both methods return this as their answer; setting it to false plays a client that no longer
  // takes what it is sent.
  bool accepts = true;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::string>> frames;
};

// Builds a descriptor in which nothing but the id varies, so two calls with the same id compare
// equal. The open test relies on that when it matches the reply against a freshly built camera.
HVTetherCameraDescriptor camera(const std::string &id) {
  HVTetherCameraDescriptor descriptor;
  descriptor.id = id;
  descriptor.vendor = "Sim";
  descriptor.model = "Cam";
  descriptor.port = "usb:ICC,1";
  return descriptor;
}

// GoogleTest builds a new fixture for each test, so recorded calls, clocks and canned answers do
// not leak between tests. The test shares client, driver and queue with the connection and
// inspects them after the connection has used them.
class HVCameraServiceConnectionTest : public testing::Test {
 protected:
  // The members' own initialisers have run before this body, so `driver` already points to an
  // object here.
  HVCameraServiceConnectionTest() {
    driver->pingAnswer.sdkBuiltIn = true;
    driver->pingAnswer.libraryVersion = "2.5.30";
    driver->pingAnswer.serviceVersion = "1";
    driver->capabilitiesAnswer = {HVTetherCapabilities::capture, HVTetherCapabilities::download};
    driver->treeAnswer.model = "Cam";
    driver->widgetAnswer.name = "iso";
    driver->widgetAnswer.type = "menu";
    driver->widgetAnswer.value = "400";
    // This write result is fixed and does not follow the request: a setWidget with an empty value
    // still gets "800" back. What really reached the driver is seen in its list of calls.
    driver->writeAnswer.name = "iso";
    driver->writeAnswer.requested = "800";
    driver->writeAnswer.ok = true;
  }

  // The reply's bytes (or its error's message, marked) for one payload, sent in a
  // frame that names `kind`; by default the payload's own kind, as a client sends it.
  std::string answer(const std::string &payload, std::optional<std::string> kind = {}) {
    if (!kind) {
      // The last argument turns parse exceptions off, so text such as "not json" gives a discarded
      // value that is no object, and the frame's kind becomes the empty string. The broken payload
      // still reaches the connection, which has to answer it.
      const auto json = nlohmann::json::parse(payload, nullptr, false);
      // The order of the tests matters. Reading a missing key from a const json object is
      // undefined, and taking a string from {"kind":7} would throw here in the helper instead of
      // testing the connection.
      const bool named = json.is_object() && json.contains("kind") && json["kind"].is_string();
      kind = named ? json["kind"].get<std::string>() : "";
    }
    std::string out;
    // handle() aborts when called off the connection's queue, so the call goes through sync(). The
    // lambda writes to `out` by reference and has finished by the time `out` is returned.
    queue->sync([&] {
      auto outcome = connection->handle(*kind, payload, queue->wallNow());
      // An outcome without data must hold an error, which is dereferenced unchecked. The "error "
      // mark cannot be confused with a reply, since a reply is a JSON object and opens with a
      // brace.
      out = outcome.data ? *outcome.data
                         : "error " + outcome.error->domain + " " +
                               std::to_string(outcome.error->code) + " " + outcome.error->message;
    });
    return out;
  }

  std::shared_ptr<HVManualQueue> queue = std::make_shared<HVManualQueue>();
  std::shared_ptr<HVFakeCameraDriver> driver = std::make_shared<HVFakeCameraDriver>();
  std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
  // Must stay below the three members above, because members are initialised in the order of their
  // declaration and this one is built from them. It is a shared_ptr so that the open test can
  // compare it with the sink the driver was given.
  std::shared_ptr<HVCameraServiceConnection> connection =
      std::make_shared<HVCameraServiceConnection>(client, driver, queue);
};

struct Case {
  const char *request;
  const char *reply;
  // The whole expected list, compared for equality: a second call or a call in another order fails
  // the case too.
  std::vector<std::string> calls;
};

TEST_F(HVCameraServiceConnectionTest, AnswersEachKindWithItsFieldsAndCallsTheDriverOnce) {
  // The replies are compared as text, so the alphabetical order of the keys is part of what is
  // pinned. The cases without arguments pin the defaults: a capture without autofocus or bulb
  // time, an autofocus by half press, and a live view of 15 frames per second with a long edge of
  // 1024.
  const std::vector<Case> cases = {
      {R"({"kind":"ping"})",
       R"({"ok":true,"ping":{"backend":"gphoto2","library_version":"2.5.30","sdk_built_in":true,"service_version":"1"}})",
       {"ping"}},
      {R"({"kind":"cameras"})",
       R"({"cameras":[],"ok":true,"unsupported_usb_devices":[]})",
       {"cameras"}},
      {R"({"kind":"close"})", R"({"ok":true})", {"close"}},
      {R"({"kind":"capture"})", R"({"ok":true})", {"capture(0,-)"}},
      {R"({"kind":"capture","capture":{"autofocus":true,"bulbSeconds":2.5}})",
       R"({"ok":true})",
       {"capture(1,2.500000)"}},
      {R"({"kind":"autofocus"})", R"({"ok":true})", {R"(autofocus({"halfPress":{}}))"}},
      {R"({"kind":"autofocus","autofocus":{"release":{}}})",
       R"({"ok":true})",
       {R"(autofocus({"release":{}}))"}},
      {R"({"kind":"properties"})", R"({"ok":true,"properties":[]})", {"properties"}},
      {R"({"kind":"setProperty","property":"iso","value":{"integer":400}})",
       R"({"ok":true})",
       {R"(setProperty(iso,{"integer":400}))"}},
      {R"({"kind":"startLiveView"})", R"({"ok":true})", {"startLiveView(15,1024)"}},
      {R"({"kind":"startLiveView","liveView":{"maxFPS":5,"preferredLongEdge":640}})",
       R"({"ok":true})",
       {"startLiveView(5,640)"}},
      {R"({"kind":"stopLiveView"})", R"({"ok":true})", {"stopLiveView"}},
      {R"({"kind":"models"})", R"({"models":[],"ok":true})", {"models"}},
      {R"({"kind":"widgets"})",
       R"({"ok":true,"widgetTree":{"brand":"generic","model":"Cam","widgets":[]}})",
       {"widgetTree"}},
      {R"({"kind":"getWidget","widgetName":"iso"})",
       R"({"ok":true,"widget":{"label":"","name":"iso","readonly":false,"type":"menu","value":"400"}})",
       {"readWidget(iso)"}},
      {R"({"kind":"setWidget","widgetName":"iso","widgetValue":"800"})",
       R"({"ok":true,"widgetWrite":{"name":"iso","ok":true,"requested":"800"}})",
       {"writeWidget(iso,800)"}},
      // An empty value is a value.
      {R"({"kind":"setWidget","widgetName":"iso","widgetValue":""})",
       R"({"ok":true,"widgetWrite":{"name":"iso","ok":true,"requested":"800"}})",
       {"writeWidget(iso,)"}},
      // Fields a kind does not name are ignored, and so are unknown keys.
      {R"({"kind":"close","widgetName":"x","extra":1})", R"({"ok":true})", {"close"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(answer(c.request), c.reply);
    // Taking the calls also empties the driver's list. Without that, the second case would find
    // "ping" in front of its own "cameras".
    EXPECT_EQ(driver->takeCalls(), c.calls);
  }
}

// These requests decode well, yet lack something their kind needs. They are answered with ordinary
// reply data, ok false and code invalidValue, not with a transport error. A null camera counts as
// missing, and so does an empty widget name, whereas an empty widget value is accepted in the test
// above.
TEST_F(HVCameraServiceConnectionTest, RefusesMissingArgumentsWithoutCallingTheDriver) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {R"({"kind":"open"})", "open: no camera."},
      {R"({"kind":"open","camera":null})", "open: no camera."},
      {R"({"kind":"setProperty"})", "setProperty: property and value are required."},
      {R"({"kind":"setProperty","property":"iso"})",
       "setProperty: property and value are required."},
      {R"({"kind":"setProperty","value":{"integer":1}})",
       "setProperty: property and value are required."},
      {R"({"kind":"getWidget"})", "getWidget: a widget name is required."},
      {R"({"kind":"getWidget","widgetName":""})", "getWidget: a widget name is required."},
      {R"({"kind":"setWidget","widgetName":"iso"})",
       "setWidget: a widget name and a value are required."},
      {R"({"kind":"setWidget","widgetName":"","widgetValue":"1"})",
       "setWidget: a widget name and a value are required."},
      {R"({"kind":"setWidget","widgetValue":"1"})",
       "setWidget: a widget name and a value are required."},
  };
  for (const auto &[request, text] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(answer(request), std::string(R"({"error":{"code":"invalidValue","message":")") +
                                   text + R"("},"ok":false})");
    EXPECT_TRUE(driver->takeCalls().empty());
  }
}

TEST_F(HVCameraServiceConnectionTest, OpenHandsItselfAsSinkAndAnswersTheOpenedCamera) {
  // The camera is written by the envelope's own encoder, so this test does not depend on the
  // descriptor's JSON layout; the decoded reply must give back an equal camera.
  const std::string request =
      R"({"kind":"open","camera":)" + Envelope::encode(camera("gphoto2:usb:ICC,1")) + "}";
  const auto reply = Envelope::decode<Envelope::Reply>(answer(request));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.capabilities, driver->capabilitiesAnswer);
  // Has to be an ASSERT: the next line dereferences the optional, which must not happen when the
  // reply carries no cameras.
  ASSERT_TRUE(reply.cameras);
  EXPECT_EQ(*reply.cameras, std::vector<HVTetherCameraDescriptor>{camera("gphoto2:usb:ICC,1")});
  // The fake holds its sink through a weak pointer, hence lock(). A connection that had already
  // gone would give null here and fail the comparison.
  EXPECT_EQ(driver->sink.lock(), connection);
  EXPECT_EQ(driver->takeCalls(), std::vector<std::string>{"open(gphoto2:usb:ICC,1)"});
}

// One request has to bring both lists. The driver's answers are set after the fixture's
// constructor ran, so the connection must ask the driver when the request comes and cannot answer
// from something read at construction.
TEST_F(HVCameraServiceConnectionTest, CamerasCarryTheDevicesOfTheListingJustMade) {
  driver->camerasAnswer = {camera("a"), camera("b")};
  HVTetherWrongModeDevice device;
  device.vendorID = 0x054c;
  device.productID = 0x0994;
  driver->unsupportedAnswer = {device};
  const auto reply = Envelope::decode<Envelope::Reply>(answer(R"({"kind":"cameras"})"));
  // An optional without a value is unequal to any vector, so a reply that lacks the list fails
  // here without a separate check.
  EXPECT_EQ(reply.cameras, driver->camerasAnswer);
  EXPECT_EQ(reply.unsupportedUSBDevices, driver->unsupportedAnswer);
}

TEST_F(HVCameraServiceConnectionTest,
       RefusesAFrameWhoseKindIsNotItsPayloadsWithoutCallingTheDriver) {
  // The comparison is exact: another valid kind, a different case, an empty name and a trailing
  // space are all refused. An empty string is still a given value for answer(), so it is sent as
  // it stands and not replaced by the payload's kind.
  for (const char *frameKind : {"ping", "Close", "", "close "}) {
    SCOPED_TRACE(frameKind);
    const auto reply = Envelope::decode<Envelope::Reply>(answer(R"({"kind":"close"})", frameKind));
    EXPECT_FALSE(reply.ok);
    ASSERT_TRUE(reply.error);
    // A mismatch is invalidValue, while a payload that does not decode is failed; the next test
    // pins that other side.
    EXPECT_EQ(reply.error->code, HVTetherError::Code::invalidValue);
    EXPECT_EQ(reply.error->message, HVCameraServiceConnection::kKindMismatch);
    EXPECT_TRUE(driver->takeCalls().empty());
  }
}

// Covers text that is no JSON, JSON of the wrong shape, kinds that are unknown, empty or not a
// string, and a known kind with an unknown property. For those that have a string kind, answer()
// sends the same kind in the frame, so it is the decoding that fails and not the comparison of the
// two.
TEST_F(HVCameraServiceConnectionTest, AnswersPayloadsThatDoNotDecodeAsFailed) {
  for (const char *payload :
       {"", "not json", "[]", "{}", R"({"kind":"Open"})", R"({"kind":""})", R"({"kind":7})",
        R"({"kind":"liveViewFrame"})", R"({"kind":"setProperty","property":"nope"})"}) {
    SCOPED_TRACE(payload);
    const auto reply = Envelope::decode<Envelope::Reply>(answer(payload));
    EXPECT_FALSE(reply.ok);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, HVTetherError::Code::failed);
    // The wording comes from whatever part of the decoding gave up, so the test asks just for some
    // text.
    EXPECT_FALSE(reply.error->message.empty());
    EXPECT_TRUE(driver->takeCalls().empty());
  }
}

TEST_F(HVCameraServiceConnectionTest, PassesDriverErrorsOnAndTurnsOthersIntoFailed) {
  // The fake runs `fail` inside a driver call, so the exception leaves the driver as a real
  // failure would. A tether error keeps its own code and message.
  driver->fail = [] {
    throw HVTetherError(HVTetherError::Code::disconnected, "No camera is open.");
  };
  EXPECT_EQ(answer(R"({"kind":"properties"})"),
            R"({"error":{"code":"disconnected","message":"No camera is open."},"ok":false})");
  // A standard exception has no tether code: it becomes failed, and its what() becomes the
  // message.
  driver->fail = [] { throw std::runtime_error("out of film"); };
  EXPECT_EQ(answer(R"({"kind":"capture"})"),
            R"({"error":{"code":"failed","message":"out of film"},"ok":false})");
  // A thrown value that is no std::exception has no text to pass on, so a fixed sentence takes its
  // place. This case needs a catch-all handler in the connection; without one the exception would
  // escape handle().
  driver->fail = [] { throw 42; };
  EXPECT_EQ(answer(R"({"kind":"ping"})"),
            R"({"error":{"code":"failed","message":"An unknown error occurred."},"ok":false})");
}

TEST_F(HVCameraServiceConnectionTest, AReplyThatCannotBeWrittenFailsWithItsOwnDomain) {
  HVTetherPropertyDescriptor descriptor;
  descriptor.id = HVTetherPropertyID::exposureCompensation;
  // JSON has no form for NaN, so the driver call succeeds and the failure comes later, when the
  // reply is encoded. There is then no reply to send, and the outcome holds an error instead of
  // data.
  descriptor.current = HVTetherPropertyValue::decimal(std::numeric_limits<double>::quiet_NaN());
  driver->propertiesAnswer = {descriptor};
  const std::string out = answer(R"({"kind":"properties"})");
  EXPECT_TRUE(out.starts_with("error HVTetherEncodingError 1 ")) << out;
}

TEST_F(HVCameraServiceConnectionTest, AConnectionWithoutDriverAnswersEveryRequestFailed) {
  // The constructor without a driver. Requests must still get a normal reply with ok false, which
  // is why `data` is dereferenced directly below, and a download reports the same sentence through
  // its own error type.
  auto lonely = std::make_shared<HVCameraServiceConnection>(client, queue);
  std::string out;
  queue->sync([&] { out = *lonely->handle("ping", R"({"kind":"ping"})", queue->wallNow()).data; });
  EXPECT_EQ(
      out,
      R"({"error":{"code":"failed","message":"The camera driver could not be started."},"ok":false})");
  std::optional<HVIPCError> error;
  queue->sync([&] { error = lonely->performDownload("/a/b", 0, false); });
  EXPECT_EQ(error, (HVIPCError{"HVCameraService", 1, "The camera driver could not be started."}));
}

TEST_F(HVCameraServiceConnectionTest, DownloadsAnswerNothingOrTheServiceErrorWithTheMessage) {
  // Starts out holding an error, so that the nullopt expected below can only come from
  // performDownload() and not from a variable left untouched.
  std::optional<HVIPCError> error = HVIPCError{};
  queue->sync([&] { error = connection->performDownload("/DCIM/a.jpg", 5, true); });
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(driver->takeCalls(), std::vector<std::string>{"download(/DCIM/a.jpg,1,1)"});

  // A download has no JSON reply to carry a tether code. A tether error and a plain exception
  // therefore both end as domain HVCameraService with code 1, and the message alone tells them
  // apart.
  driver->fail = [] { throw HVTetherError(HVTetherError::Code::failed, "Could not write."); };
  queue->sync([&] { error = connection->performDownload("/DCIM/a.jpg", 5, false); });
  EXPECT_EQ(error, (HVIPCError{"HVCameraService", 1, "Could not write."}));
  driver->fail = [] { throw std::runtime_error("disk full"); };
  queue->sync([&] { error = connection->performDownload("/DCIM/a.jpg", 5, false); });
  EXPECT_EQ(error, (HVIPCError{"HVCameraService", 1, "disk full"}));
}

TEST_F(HVCameraServiceConnectionTest, SendsEventsAndFramesAsJSONAndDropsWhatCannotTravel) {
  // The driver calls its sink on the connection's queue.
  queue->sync([&] {
    connection->sendEvent(HVTetherEvent::message("hello"));
    connection->sendEvent(HVTetherEvent::liveViewStopped(std::nullopt));
    connection->sendEvent(HVTetherEvent::liveViewFrame({}));  // never an event
  });
  // Three events went in and two come out: live view frames travel through sendLiveViewFrame()
  // alone. A stop without a reason leaves the key out instead of writing null.
  EXPECT_EQ(client->events, (std::vector<std::string>{R"({"text":"hello","type":"message"})",
                                                      R"({"type":"liveViewStopped"})"}));

  HVTetherXPCEnvelope::FrameInfo info;
  info.sequence = 1;
  queue->sync([&] { connection->sendLiveViewFrame({0xFF, 0xD8, 0x00, 0xFF, 0xD9}, info); });
  ASSERT_EQ(client->frames.size(), 1u);
  // The length is given because the third byte is zero. Built from the bare literal, the string
  // would end after two bytes and the comparison would not cover the rest of the picture.
  EXPECT_EQ(client->frames[0].first, std::string("\xFF\xD8\x00\xFF\xD9", 5));
  EXPECT_EQ(client->frames[0].second, R"({"focusFrames":[],"height":0,"sequence":1,"width":0})");

  HVTetherRect nan;
  // Infinity cannot be written as JSON either. The frame's info then has no encoding, so the
  // picture is dropped with it, and the count below stays at 1.
  nan.x = std::numeric_limits<double>::infinity();
  info.focusFrames = {nan};
  queue->sync([&] { connection->sendLiveViewFrame({0xFF}, info); });
  EXPECT_EQ(client->frames.size(), 1u);

  // A client that has gone drops what it gets; the connection goes on.
  client->accepts = false;
  auto silent = std::make_shared<HVCameraServiceConnection>(nullptr, driver, queue);
  // Nothing is asserted after these calls: the test is that they return, both with a client that
  // refuses and with no client at all.
  queue->sync([&] {
    connection->sendEvent(HVTetherEvent::captureStarted());
    silent->sendEvent(HVTetherEvent::captureStarted());
    silent->sendLiveViewFrame({0xFF}, {});
  });
}

// What runs on the connection's queue shares the driver's fields unlocked: a call
// from another thread must stop the process before it touches them.
TEST_F(HVCameraServiceConnectionTest, QueueMembersCalledOffTheQueueAbort) {
  // This style runs the test program anew for each death test instead of going on in a forked
  // copy, which matters where other threads may exist at the time of the fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    // The member the abort names.
    const char *member;
    // Holds the call back until EXPECT_DEATH runs it in the child process; made directly, it would
    // abort the test program itself.
    std::function<void()> call;
  };
  // The same members that other tests wrap in sync() are called here straight from the test's
  // thread. A new member that must stay on the queue needs an entry here as well.
  const Case cases[] = {
      {"handle", [&] { connection->handle("ping", R"({"kind":"ping"})", queue->wallNow()); }},
      {"dispatch",
       [&] { connection->dispatch(Envelope::decode<Envelope::Request>(R"({"kind":"close"})")); }},
      {"performDownload", [&] { connection->performDownload("/DCIM/a.jpg", 5, true); }},
      {"sendEvent", [&] { connection->sendEvent(HVTetherEvent::captureStarted()); }},
      {"sendLiveViewFrame", [&] { connection->sendLiveViewFrame({0xFF}, {}); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.member);
    // The pattern is matched against what the dying process writes to stderr. Naming the member
    // makes sure that its own check fired, and not one further down the call.
    EXPECT_DEATH(c.call(), std::string(c.member) + " called off its sequence");
  }
}

TEST_F(HVCameraServiceConnectionTest, LogsTheQueueWaitAndTheRunTimeOfEachRequest) {
  std::vector<std::string> lines;
  // The sink refers to the local `lines`, so it has to be taken out again before the test ends.
  // The filter on level and category keeps unrelated log lines from upsetting the exact
  // comparison.
  HVLog::setSink([&](const HVLogRecord &record) {
    if (record.level == HVLogLevel::defaultLevel && record.category == "tether") {
      lines.push_back(record.message);
    }
  });
  // Moves the manual clock from within the driver call, so the run time is exactly 1234 ms and no
  // real time has to pass.
  driver->during = [&](const std::string &) { queue->sleepFor(1234ms); };
  // The reply of a request goes to a channel that does not exist: nowhere.
  connection->request("ping", R"({"kind":"ping"})", HVIPCRequestReply({}, 1));
  queue->sleepFor(250ms);  // the clocks move; nothing runs yet
  // The request was queued at time T and starts at T+250, which gives the first line. The driver
  // then moves the clock to T+1484, and the second line counts from the start, so it says 1234 and
  // not 1484.
  queue->runUntilIdle();
  HVLog::setSink({});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[HV-MAC-154] xpc request ping runs after 250 ms in the queue",
                       "[HV-MAC-154] xpc request ping done in 1234 ms"}));
  EXPECT_EQ(driver->takeCalls(), std::vector<std::string>{"ping"});
}

TEST_F(HVCameraServiceConnectionTest, AClientsTextEntersTheLogCappedAndEscaped) {
  std::vector<std::string> lines;
  HVLog::setSink([&](const HVLogRecord &record) { lines.push_back(record.message); });
  // A kind of 15 MiB that opens with an escape code, run and then dropped.
  const std::string kind = "\x1b[2J" + std::string(15u << 20, 'k');
  // The frame's kind does not match the payload's, so this request is refused without a driver
  // call, yet it still logs its two timing lines.
  connection->request(kind, R"({"kind":"ping"})", HVIPCRequestReply({}, 1));
  queue->runUntilIdle();
  // Work queued after this call is dropped too, as the request and the download below show. They
  // add one line each, which with the two from before makes the four expected.
  connection->dropQueuedWork();
  connection->request(kind, R"({"kind":"ping"})", HVIPCRequestReply({}, 2));
  connection->download(kind, HVUniqueFD(), true, HVIPCDownloadReply({}, 3));
  queue->runUntilIdle();
  HVLog::setSink({});
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string &line : lines) {
    SCOPED_TRACE(line.substr(0, 80));
    EXPECT_LT(line.size(), 400u);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    // The backslash is doubled: the log must contain the escape byte spelled out as visible
    // characters, followed by the beginning of the text that was kept.
    EXPECT_NE(line.find("\\x1b[2Jkkk"), std::string::npos);
    EXPECT_NE(line.find("[cut, 15728644 bytes]"), std::string::npos);
  }
  EXPECT_TRUE(driver->takeCalls().empty());
}

// A user who misses a picture reads the log: a failed download says there why and
// where to, in the client's words capped as every client text is.
TEST_F(HVCameraServiceConnectionTest, AFailedDownloadLeavesALineWithItsCauseAndDestination) {
  // The destination is the client's path too: its folder's name may hold what a
  // terminal would obey.
  const std::string stem = "hvconnection-\x1b[2J\n-";
  // Owns the folder and file for the length of the test, so they are removed even when an ASSERT
  // returns early. The order of the members counts: the path is built from the folder, and the
  // file is opened by that path.
  struct Destination {
    std::string folder, path;
    HVUniqueFD fd;
    explicit Destination(const std::string &stem)
        : folder(HVTestTemporary::makeFolder(stem)),
          path(folder + "/a.jpg"),
          fd(folder.empty() ? -1
                            : ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {}
    ~Destination() {
      // Without a folder the path would be "/a.jpg", a file this test did not create. Otherwise
      // the file goes first, since rmdir() removes empty folders only.
      if (folder.empty()) return;
      ::unlink(path.c_str());
      ::rmdir(folder.c_str());
    }
  } destination{stem};
  ASSERT_TRUE(destination.fd);
  const std::string &path = destination.path;
  std::string shown = path;
  // The path as the log must show it: the escape byte and the line break are spelled out, and the
  // printable characters around them stay as they are.
  shown.replace(shown.find(stem), stem.size(), "hvconnection-\\x1b[2J\\x0a-");
  const std::string hostile = "\x1b[2J" + std::string(15u << 20, 'k');
  struct Case {
    const char *what;
    std::string handle;
    std::string cause;
    std::string line;  // empty: capped, asserted below
  };
  // The cause as the driver throws it, with the raw path inside. The variant below is the same
  // sentence after escaping, so the message of an exception has to be cleaned just like the
  // handle.
  const std::string full =
      "Download of a.jpg: " + path + " cannot be written: No space left on device";
  const std::string shownFull =
      "Download of a.jpg: " + shown + " cannot be written: No space left on device";
  const Case cases[] = {
      {"a full disk", "/DCIM/a.jpg", full,
       "[HV-MAC-154] download of /DCIM/a.jpg into " + shown + " failed: " + shownFull},
      {"a client's long and escaping handle", hostile, "Download of " + hostile + " failed", ""},
  };
  // Counts how often the needle occurs, moving on by one character after each hit.
  const auto occurrences = [](const std::string &text, const std::string &needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++count;
    return count;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    HVLog::setSink([&](const HVLogRecord &record) {
      if (record.level == HVLogLevel::defaultLevel) lines.push_back(record.message);
    });
    // Set anew for each case, as it refers to the loop's `c`; the queue has run dry before that
    // reference ends.
    driver->fail = [&] { throw HVTetherError(HVTetherError::Code::failed, c.cause); };
    // The download gets a duplicate, so the original descriptor stays open for the next case. No
    // path is passed along: the destination in the log line has to be found from the descriptor.
    connection->download(c.handle, HVUniqueFD(::dup(destination.fd.get())), true,
                         HVIPCDownloadReply({}, 1));
    queue->runUntilIdle();
    HVLog::setSink({});
    ASSERT_EQ(lines.size(), 1u);
    if (!c.line.empty()) {
      EXPECT_EQ(lines[0], c.line);
    } else {
      // Higher than the limit of 400 in the test above, because this line holds two capped texts
      // and a path.
      EXPECT_LT(lines[0].size(), 1000u);
      EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
      EXPECT_EQ(occurrences(lines[0], "\\x1b[2Jkkk"), 2u) << "the handle and the cause";
      // Handle and cause are cut separately and report different lengths, the cause being 19 bytes
      // longer, so just the common start of the mark is searched.
      EXPECT_EQ(occurrences(lines[0], "[cut, "), 2u);
      EXPECT_THAT(lines[0], testing::HasSubstr(" into " + shown + " failed: "));
    }
  }
}

}  // namespace

// Three pieces of work are queued before any of them runs. The lines about dropped work are logged
// at info level, so the filter leaves out the timing lines of the ping, which come at the default
// level.
TEST_F(HVCameraServiceConnectionTest, WorkStillQueuedWhenTheClientWentIsDroppedWithALine) {
  std::vector<std::string> lines;
  HVLog::setSink([&](const HVLogRecord &record) {
    if (record.level == HVLogLevel::info) lines.push_back(record.message);
  });
  // The first runs when the client goes (it finishes); the others wait behind it.
  driver->during = [&](const std::string &call) {
    // Runs in the middle of the ping, so the drop happens while a request is being served. That
    // request is not interrupted; the capture and the download behind it must not reach the
    // driver.
    if (call == "ping") connection->dropQueuedWork();
  };
  connection->request("ping", R"({"kind":"ping"})", HVIPCRequestReply({}, 1));
  connection->request("capture", R"({"kind":"capture"})", HVIPCRequestReply({}, 2));
  connection->download("/DCIM/a.jpg", HVUniqueFD(), true, HVIPCDownloadReply({}, 3));
  queue->runUntilIdle();
  HVLog::setSink({});
  EXPECT_EQ(driver->takeCalls(), std::vector<std::string>{"ping"});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[HV-MAC-154] xpc request capture dropped: its client has gone",
                       "[HV-MAC-154] download of /DCIM/a.jpg dropped: its client has gone"}));
}
