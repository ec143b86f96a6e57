// The service program from the outside: started as a child with a simulated
// camera and a private socket, driven only through that socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/model/HVTetherEvent.h"
#include "kit/model/HVTetherNetworkCamera.h"
#include "kit/model/HVTetherRemoteFile.h"
#include "kit/model/HVTetherXPCEnvelope.h"
#include "platform/HVIPCWire.h"
#include "simulator/HVSimJPEG.h"
#include "tests/service/e2e/HVServiceProcess.h"
#include "tests/service/e2e/HVServiceSoak.h"
#include "tests/support/HVEventually.h"
#include "tests/support/HVFileSizeLimit.h"
#include "tests/support/HVRawIPC.h"

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

namespace {

using namespace HVServiceE2E;
using Envelope = HVTetherXPCEnvelope;

// One client session: requests by payload, and the events and frames it received.
class Session {
 public:
  explicit Session(ServiceProcess &service) {
    HVIPCClient::Handlers handlers;
    handlers.event = [this](HVIPCBytes data) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(data));
      changed_.notify_all();
    };
    handlers.liveViewFrame = [this](HVIPCBytes jpeg, HVIPCBytes info) {
      std::lock_guard lock(mutex_);
      frames_.emplace_back(std::move(jpeg), std::move(info));
      changed_.notify_all();
    };
    client = service.connect(std::move(handlers));
  }
  ~Session() { client.reset(); }

  // The reply's bytes; a failure of the IPC layer fails the test.
  std::string call(const std::string &payload) {
    auto reply = client->request(kindOf(payload), payload, kHang);
    EXPECT_TRUE(reply.ok()) << payload << ": " << (reply.error ? reply.error->message : "");
    return reply.data.value_or("");
  }
  Envelope::Reply reply(const std::string &payload) {
    return Envelope::decode<Envelope::Reply>(call(payload));
  }
  Envelope::Reply ok(const std::string &payload) {
    auto answer = call(payload);
    auto decoded = Envelope::decode<Envelope::Reply>(answer);
    EXPECT_TRUE(decoded.ok) << payload << " → " << answer;
    return decoded;
  }
  // The first event of this type at or after `from`; its index in `index`.
  std::optional<std::string> waitForEvent(const std::string &type, std::size_t from = 0,
                                          std::size_t *index = nullptr) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, kHang, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (nlohmann::json::parse(events_[i]).value("type", "") == type) {
          found = events_[i];
          if (index) *index = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t eventCount() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::vector<std::pair<std::string, std::string>> waitForFrames(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kHang, [&] { return frames_.size() >= count; });
    return frames_;
  }
  // Answers once the service has taken this connection in. Until then the end of
  // another connection may find none left and end the program.
  void waitUntilServed() { EXPECT_TRUE(ok(R"({"kind":"ping"})").ping); }
  // The open request of the first listed camera.
  std::string openFirstCameraRequest() {
    const auto cameras = ok(R"({"kind":"cameras"})");
    EXPECT_TRUE(cameras.cameras && !cameras.cameras->empty());
    if (!cameras.cameras || cameras.cameras->empty()) return {};
    return nlohmann::json{{"kind", "open"}, {"camera", cameras.cameras->front().toJSON()}}.dump();
  }
  // Opens the first listed camera. A connection that held it may have ended just
  // before: the camera is busy until the service has seen that end and closed the
  // camera after what that connection was running (a whole download, say).
  Envelope::Reply openFirstCamera() {
    const std::string open = openFirstCameraRequest();
    if (open.empty()) return {};
    Envelope::Reply opened;
    hvEventually(
        [&] {
          opened = reply(open);
          return opened.ok || !opened.error || opened.error->code != HVTetherError::Code::busy;
        },
        kHang * kHVTestSlowdown);
    EXPECT_TRUE(opened.ok) << open << " → " << (opened.error ? opened.error->message : "");
    return opened;
  }
  // Captures and answers the announced file.
  HVTetherRemoteFile capture() {
    const std::size_t before = eventCount();
    ok(R"({"kind":"capture"})");
    auto added = waitForEvent("fileAdded", before);
    EXPECT_TRUE(added) << "no file was announced";
    if (!added) return {};
    return Envelope::decode<HVTetherEvent>(*added).as<HVTetherEvent::FileAdded>()->file;
  }

  std::shared_ptr<HVIPCClient> client;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::pair<std::string, std::string>> frames_;
};

std::vector<std::uint8_t> readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

bool eventually(const std::function<bool()> &done) {
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A request over a raw connection: its reply's message (events skipped), or nothing.
std::optional<HVIPCMessage> rawCall(int fd, std::uint64_t id, const std::string &payload) {
  if (!HVRawIPC::send(fd, HVRawIPC::request(id, kindOf(payload), payload))) return std::nullopt;
  for (;;) {
    auto message = HVRawIPC::read(fd, kHang);
    if (!message || (message->type == HVIPCMessageType::reply && message->id == id)) {
      return message;
    }
  }
}

// Opens the first listed camera over a raw connection.
bool rawOpenFirstCamera(int fd) {
  auto listing = rawCall(fd, 1, R"({"kind":"cameras"})");
  if (!listing || listing->error) return false;
  const auto cameras = Envelope::decode<Envelope::Reply>(listing->data).cameras;
  if (!cameras || cameras->empty()) return false;
  nlohmann::json open = {{"kind", "open"}, {"camera", cameras->front().toJSON()}};
  auto opened = rawCall(fd, 2, open.dump());
  return opened && !opened->error && Envelope::decode<Envelope::Reply>(opened->data).ok;
}

class HVServiceBlackBoxTest : public testing::Test {
 protected:
  TempFolder scratch;
};

TEST_F(HVServiceBlackBoxTest, AnswersEveryRequestKindOverTheSocket) {
  ServiceProcess service({"--simulated-camera", "usb"});
  Session session(service);

  // Before a camera is open: the byte forms of the envelope.
  EXPECT_EQ(session.call(R"({"kind":"properties"})"),
            R"({"error":{"code":"disconnected","message":"No camera is open."},"ok":false})");
  EXPECT_THAT(session.call(R"({"kind":"ping"})"),
              MatchesRegex(R"(\{"ok":true,"ping":\{"backend":"gphoto2","library_version":"[^"]+",)"
                           R"("sdk_built_in":true,"service_version":"[^"]+"\}\})"));
  const auto models = session.ok(R"({"kind":"models"})");
  ASSERT_TRUE(models.models);
  EXPECT_GT(models.models->size(), 100u);

  const std::string listing = session.call(R"({"kind":"cameras"})");
  EXPECT_THAT(listing, HasSubstr(R"("unsupported_usb_devices":[])"));
  const auto opened = session.openFirstCamera();
  ASSERT_TRUE(opened.cameras);
  EXPECT_EQ(opened.cameras->size(), 1u);
  ASSERT_TRUE(opened.capabilities);
  EXPECT_TRUE(opened.capabilities->contains(HVTetherCapabilities::capture));
  EXPECT_TRUE(session.waitForEvent("opened"));
  EXPECT_TRUE(session.waitForEvent("properties"));

  const auto properties = session.ok(R"({"kind":"properties"})");
  ASSERT_TRUE(properties.properties);
  EXPECT_FALSE(properties.properties->empty());
  EXPECT_EQ(session.call(R"({"kind":"setProperty","property":"iso","value":{"integer":800}})"),
            R"({"ok":true})");

  const std::size_t before = session.eventCount();
  EXPECT_EQ(session.call(R"({"kind":"capture"})"), R"({"ok":true})");
  std::size_t started = 0, added = 0, finished = 0;
  EXPECT_TRUE(session.waitForEvent("captureStarted", before, &started));
  EXPECT_TRUE(session.waitForEvent("fileAdded", before, &added));
  EXPECT_TRUE(session.waitForEvent("captureFinished", before, &finished));
  EXPECT_LT(started, added);

  // Autofocus: done, or refused in words when the camera offers no autofocus drive.
  const auto focus = session.reply(R"({"kind":"autofocus"})");
  if (!focus.ok) {
    ASSERT_TRUE(focus.error);
    EXPECT_EQ(focus.error->code, HVTetherError::Code::notSupported);
  }

  EXPECT_EQ(session.call(R"({"kind":"startLiveView"})"), R"({"ok":true})");
  const auto frames = session.waitForFrames(3);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].second, R"({"focusFrames":[],"height":0,"sequence":1,"width":0})");
  EXPECT_TRUE(HVSimJPEG::decodes({frames[0].first.begin(), frames[0].first.end()}));
  EXPECT_EQ(session.call(R"({"kind":"stopLiveView"})"), R"({"ok":true})");

  const auto tree = session.ok(R"({"kind":"widgets"})");
  ASSERT_TRUE(tree.widgetTree);
  std::optional<HVTetherWidgetInfo> writable;
  for (const auto &widget : tree.widgetTree->widgets) {
    if (!writable && !widget.readonly && widget.value && widget.choices) writable = widget;
  }
  ASSERT_TRUE(writable);
  const auto read = session.ok(R"({"kind":"getWidget","widgetName":")" + writable->name + R"("})");
  ASSERT_TRUE(read.widget);
  EXPECT_EQ(read.widget->name, writable->name);
  nlohmann::json write = {
      {"kind", "setWidget"}, {"widgetName", writable->name}, {"widgetValue", *writable->value}};
  const auto written = session.ok(write.dump());
  ASSERT_TRUE(written.widgetWrite);
  EXPECT_TRUE(written.widgetWrite->ok);

  EXPECT_EQ(session.call(R"({"kind":"close"})"), R"({"ok":true})");
  EXPECT_EQ(session.call(R"({"kind":"properties"})"),
            R"({"error":{"code":"disconnected","message":"No camera is open."},"ok":false})");
}

TEST_F(HVServiceBlackBoxTest, RefusesMissingArgumentsUndecodablePayloadsAndUnknownKinds) {
  ServiceProcess service({"--simulated-camera", "usb"});
  Session session(service);
  const std::vector<std::pair<const char *, const char *>> missing = {
      {R"({"kind":"open"})", "open: no camera."},
      {R"({"kind":"setProperty","property":"iso"})",
       "setProperty: property and value are required."},
      {R"({"kind":"getWidget","widgetName":""})", "getWidget: a widget name is required."},
      {R"({"kind":"setWidget","widgetName":"iso"})",
       "setWidget: a widget name and a value are required."},
  };
  for (const auto &[payload, text] : missing) {
    EXPECT_EQ(session.call(payload), std::string(R"({"error":{"code":"invalidValue","message":")") +
                                         text + R"("},"ok":false})");
  }
  for (const char *payload : {"{not json", R"({"kind":"teleport"})", R"({"camera":{}})"}) {
    SCOPED_TRACE(payload);
    const std::string answer = session.call(payload);
    EXPECT_THAT(answer, StartsWith(R"({"error":{"code":"failed","message":")"));
    EXPECT_THAT(answer, HasSubstr(R"("ok":false)"));
  }
  // The connection goes on.
  EXPECT_TRUE(session.ok(R"({"kind":"ping"})").ping);
}

TEST_F(HVServiceBlackBoxTest, DownloadsACapturedPictureByteForByte) {
  ServiceProcess service({"--simulated-camera", "usb"});
  Session session(service);
  session.openFirstCamera();
  const HVTetherRemoteFile file = session.capture();
  ASSERT_FALSE(file.handle.empty());

  const std::string path = scratch.path() + "/picture.jpg";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(session.client->download(file.handle, fd, false, kHang), std::nullopt);
  ::close(fd);
  // The simulated camera's first shot, as it rendered it.
  EXPECT_EQ(readFile(path), HVSimJPEG::picture(1600, 1200, 1));
  if (file.size) {
    EXPECT_EQ(static_cast<std::int64_t>(readFile(path).size()), *file.size);
  }
}

TEST_F(HVServiceBlackBoxTest, ADownloadIntoAReadOnlyDescriptorFailsAndDeletesNothing) {
  ServiceProcess service({"--simulated-camera", "usb"});
  Session session(service);
  session.openFirstCamera();
  const HVTetherRemoteFile file = session.capture();

  const std::string path = scratch.path() + "/read-only.jpg";
  std::ofstream(path) << "";
  const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  const auto error = session.client->download(file.handle, readOnly, true, kHang);
  ::close(readOnly);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "HVCameraService");
  EXPECT_EQ(error->code, 1);
  EXPECT_FALSE(error->message.empty());

  // The file is still on the camera: a second download gets it whole.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  EXPECT_EQ(session.client->download(file.handle, fd, true, kHang), std::nullopt);
  ::close(fd);
  EXPECT_EQ(readFile(path), HVSimJPEG::picture(1600, 1200, 1));
}

TEST_F(HVServiceBlackBoxTest, OnDemandEndingOneOfTwoConnectionsKeepsTheProgramAndTheLastEndsIt) {
  // Started as systemd starts it, with a temporary folder that only it uses.
  TempFolder temporary;
  Launch launch;
  launch.socketActivated = true;
  launch.environment = {"TMPDIR=" + temporary.path()};
  ServiceProcess service({"--simulated-camera", "usb"}, launch);
  auto first = std::make_unique<Session>(service);
  auto second = std::make_unique<Session>(service);
  second->waitUntilServed();
  first->openFirstCamera();
  first.reset();
  EXPECT_EQ(service.waitForExit(300ms), std::nullopt);
  EXPECT_TRUE(second->ok(R"({"kind":"ping"})").ping);
  // The camera the first connection held was closed with it.
  second->openFirstCamera();
  second.reset();
  EXPECT_EQ(service.waitForExit(kHang), 0) << service.log();
  // Its private home and libgphoto2's plug-in views went with it.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

// Two clients on one device would take each other's answers: while one connection
// holds the camera open, another's open fails at once, and the camera is free again
// once the holder closes it or its connection ends.
TEST_F(HVServiceBlackBoxTest, ACameraOpenInOneConnectionIsBusyForAnotherUntilItsHolderLetsGo) {
  ServiceProcess service({"--simulated-camera", "usb"});
  auto expectBusy = [](Session &session, const std::string &open) {
    const Envelope::Reply refused = session.reply(open);
    EXPECT_FALSE(refused.ok);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, HVTetherError::Code::busy);
    EXPECT_THAT(refused.error->message, HasSubstr("Another client of the service has"));
    // The refused connection has no camera, and the holder's is untouched.
    const Envelope::Reply none = session.reply(R"({"kind":"properties"})");
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->code, HVTetherError::Code::disconnected);
  };
  auto holder = std::make_unique<Session>(service);
  Session other(service);
  const std::string open = holder->openFirstCameraRequest();
  ASSERT_TRUE(holder->reply(open).ok);
  expectBusy(other, open);
  EXPECT_TRUE(holder->ok(R"({"kind":"properties"})").properties);

  // Closed by its holder: free at once, and now held the other way round.
  holder->ok(R"({"kind":"close"})");
  ASSERT_TRUE(other.reply(open).ok);
  expectBusy(*holder, open);

  // The holder's connection ends: free once the service has seen the end.
  Session third(service);
  expectBusy(third, open);
  other.client->invalidate();
  EXPECT_TRUE(third.openFirstCamera().ok);
  EXPECT_FALSE(third.capture().handle.empty());
}

TEST_F(HVServiceBlackBoxTest, AClientThatVanishesInADownloadLeavesTheProgramServing) {
  ServiceProcess service({"--simulated-camera", "usb"});
  Session keeper(service);
  keeper.waitUntilServed();
  {
    Session leaving(service);
    leaving.openFirstCamera();
    const std::string path = scratch.path() + "/clip.mov";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::thread download([&] { leaving.client->download(kClipHandle, fd, false, kHang); });
    // Once bytes flow, the client goes.
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    std::error_code ignored;
    while (std::filesystem::file_size(path, ignored) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_LT(std::filesystem::file_size(path, ignored), kClipBytes);
    leaving.client->invalidate();
    download.join();
    ::close(fd);
  }
  EXPECT_TRUE(service.alive());
  EXPECT_TRUE(keeper.ok(R"({"kind":"ping"})").ping);
  // The service finishes the transfer the client left, and only then closes the
  // camera that connection holds: however long 256 MiB take on a loaded machine, the
  // next open comes after that (a limit only a hang reaches).
  EXPECT_TRUE(hvEventually(
      [&] { return service.log().find("ended after its client had gone") != std::string::npos; },
      4 * kHang * kHVTestSlowdown))
      << service.log();
  Session next(service);
  next.openFirstCamera();
  EXPECT_FALSE(next.capture().handle.empty());
}

// A destination that fills up over PTP/IP: libgphoto2 leaves the transfer it could
// not write half read, and every later download of the session failed.
TEST_F(HVServiceBlackBoxTest, AFullDestinationFailsItsDownloadOnlyAndNamesTheCause) {
  constexpr rlim_t kRoom = 4 << 20;  // more than the service's log ever holds here
  const std::string address = "127.0.0." + std::to_string(2 + (getpid() + 101) % 250);
  std::unique_ptr<ServiceProcess> service;
  {
    HVFileSizeLimit limit(kRoom);
    if (!limit.active()) GTEST_SKIP() << "this system refuses a file-size limit";
    service = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--simulated-camera", "ptpip:" + address});
  }
  Session session(*service);
  HVTetherNetworkCamera camera;
  camera.host = address;
  nlohmann::json open = {{"kind", "open"},
                         {"camera", camera.descriptor(HVTetherBackendID::gphoto2()).toJSON()}};
  session.ok(open.dump());
  const HVTetherRemoteFile file = session.capture();
  ASSERT_FALSE(file.handle.empty());
  const std::vector<std::uint8_t> picture = HVSimJPEG::picture(1600, 1200, 1);
  ASSERT_LT(picture.size(), 1u << 20) << "one GetObject, which a failed write cuts short";

  // The service may write this file only up to the limit, a little way in.
  const std::string full = scratch.path() + "/full.jpg";
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string filler(kRoom - 1000, 'x');
  ASSERT_EQ(::write(fd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  const auto error = session.client->download(file.handle, fd, true, kHang);
  ::close(fd);
  ASSERT_TRUE(error) << "a download into a full destination succeeded";
  EXPECT_THAT(error->message, HasSubstr(full + " cannot be written: File too large"));
  EXPECT_THAT(service->log(),
              HasSubstr("download of " + file.handle + " into " + full + " failed: Download of "));

  // The same connection downloads the picture, still on the camera, whole.
  const std::string whole = scratch.path() + "/whole.jpg";
  fd = ::open(whole.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto again = session.client->download(file.handle, fd, true, kHang);
  ::close(fd);
  EXPECT_EQ(again, std::nullopt) << again->message;
  EXPECT_EQ(readFile(whole), picture);
}

// The client goes while its download with delete-after runs (Ctrl-C, a crash): it
// never learns whether the copy is whole, so the camera keeps its file.
TEST_F(HVServiceBlackBoxTest, ADownloadWhoseClientLeftDeletesNothing) {
  ServiceProcess service({"--simulated-camera", "usb"});
  Session keeper(service);
  keeper.waitUntilServed();
  const std::string path = scratch.path() + "/clip.mov";
  {
    Session leaving(service);
    leaving.openFirstCamera();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::thread download([&] { leaving.client->download(kClipHandle, fd, true, kHang); });
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    std::error_code ignored;
    while (std::filesystem::file_size(path, ignored) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_LT(std::filesystem::file_size(path, ignored), kClipBytes) << "the copy was complete";
    leaving.client->invalidate();
    download.join();
    ::close(fd);
  }
  // The service's copy of the descriptor takes the whole clip all the same: the
  // delete would follow at once. The copy may take minutes under the sanitizers on a
  // loaded machine; only one that stops growing is hung.
  std::error_code ignored;
  std::uintmax_t copied = 0;
  auto deadline = std::chrono::steady_clock::now() + kHang;
  while (std::filesystem::file_size(path, ignored) < kClipBytes) {
    const std::uintmax_t size = std::filesystem::file_size(path, ignored);
    if (size != copied) {
      copied = size;
      deadline = std::chrono::steady_clock::now() + kHang;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the copy stopped at " << copied;
    std::this_thread::sleep_for(5ms);
  }
  // A clip that is gone fails its download at once; one still there sends its bytes.
  Session next(service);
  next.openFirstCamera();
  const std::string again = scratch.path() + "/again.mov";
  const int fd = ::open(again.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::promise<std::optional<HVIPCError>> answered;
  std::future<std::optional<HVIPCError>> answer = answered.get_future();
  std::thread download(
      [&] { answered.set_value(next.client->download(kClipHandle, fd, false, kHang)); });
  EXPECT_TRUE(eventually([&] {
    return std::filesystem::file_size(again, ignored) > 0 ||
           answer.wait_for(0s) == std::future_status::ready;
  }));
  if (answer.wait_for(0s) == std::future_status::ready) {
    const auto error = answer.get();
    EXPECT_EQ(error, std::nullopt) << "the clip is gone from the camera: " << error->message;
  } else {
    EXPECT_GT(std::filesystem::file_size(again, ignored), 0u);
    next.client->invalidate();  // the rest of the clip proves nothing more
  }
  download.join();
  ::close(fd);
}

TEST_F(HVServiceBlackBoxTest, AMalformedFrameEndsOnlyItsConnection) {
  ServiceProcess service({"--simulated-camera", "usb"});
  Session keeper(service);
  keeper.waitUntilServed();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, service.socket().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  // A body of five bytes whose message type does not exist.
  const char frame[] = {5, 0, 0, 0, 99, 1, 2, 3, 4};
  ASSERT_EQ(::send(fd, frame, sizeof frame, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof frame));
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed by the service
  ::close(fd);
  EXPECT_TRUE(keeper.ok(R"({"kind":"ping"})").ping);
  EXPECT_TRUE(service.alive());
}

TEST_F(HVServiceBlackBoxTest, OnDemandExitsWithZeroWhenNoClientComesWithinAMinute) {
  TempFolder temporary;
  Launch launch;
  launch.socketActivated = true;
  launch.environment = {"TMPDIR=" + temporary.path()};
  const auto start = std::chrono::steady_clock::now();
  ServiceProcess service({"--simulated-camera", "usb"}, launch);
  EXPECT_EQ(service.waitForExit(90s), 0) << service.log();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 59s);
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST_F(HVServiceBlackBoxTest, OpensASimulatedPTPIPCameraByAddress) {
  const std::string address = "127.0.0." + std::to_string(2 + getpid() % 250);
  ServiceProcess service({"--simulated-camera", "ptpip:" + address});
  Session session(service);
  HVTetherNetworkCamera camera;
  camera.host = address;
  nlohmann::json open = {{"kind", "open"},
                         {"camera", camera.descriptor(HVTetherBackendID::gphoto2()).toJSON()}};
  const auto opened = session.ok(open.dump());
  ASSERT_TRUE(opened.capabilities);
  EXPECT_FALSE(session.capture().handle.empty());
}

TEST_F(HVServiceBlackBoxTest, OnItsOwnSocketItOutlivesItsClientsUntilASignalStopsItCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ServiceProcess service({"--simulated-camera", "usb"});
    {
      Session first(service);
      first.openFirstCamera();
    }
    // A newcomer's second command finds the service still there.
    for (const char *payload : {R"({"kind":"cameras"})", R"({"kind":"ping"})"}) {
      Session next(service);
      next.ok(payload);
    }
    Session open(service);
    open.openFirstCamera();
    EXPECT_TRUE(service.alive());
    EXPECT_EQ(service.stop(signal), 0) << service.log();
    EXPECT_FALSE(std::filesystem::exists(service.socket()));
    const std::string log = service.log();
    EXPECT_THAT(log, HasSubstr(std::string(signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                               ": closing the cameras and stopping"));
    EXPECT_THAT(log, HasSubstr("camera service stopped"));
    EXPECT_THAT(log, Not(HasSubstr("the last client left")));
  }
}

TEST_F(HVServiceBlackBoxTest,
       EveryExitRemovesItsTemporaryFoldersAndTheNextStartWhatAKilledOneLeft) {
  TempFolder temporary;
  // The folders of a process that is gone (a child already reaped) and of one that runs.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), live = std::to_string(getpid());
  const std::vector<std::string> left = {"halvo-iolibs-" + dead + "-aB3xYz",
                                         "halvo-camera-service-home-" + dead};
  const std::vector<std::string> kept = {"halvo-iolibs-" + live + "-aB3xYz", "halvo-iolibs-notapid",
                                         "unrelated-" + dead};
  for (const auto &name : left)
    std::filesystem::create_directories(temporary.path() + "/" + name + "/inside");
  for (const auto &name : kept)
    std::filesystem::create_directories(temporary.path() + "/" + name);
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(temporary.path()))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  auto sorted = [](std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  Launch launch;
  launch.environment = {"TMPDIR=" + temporary.path()};
  {
    ServiceProcess killed({"--simulated-camera", "usb"}, launch);
    Session(killed).ok(R"({"kind":"cameras"})");
    EXPECT_GE(names().size(), kept.size() + 2) << "its home and its plug-in views";
    ::kill(killed.pid(), SIGKILL);
    EXPECT_EQ(killed.waitForExit(kHang), -1);
  }
  ServiceProcess next({"--simulated-camera", "usb"}, launch);
  Session(next).ok(R"({"kind":"cameras"})");
  EXPECT_EQ(next.stop(), 0);
  EXPECT_EQ(names(), sorted(kept));
}

// The tests' folders, a service's socket among them, go where the environment keeps
// temporary files; one named there too long for a socket's address puts them in /tmp.
TEST_F(HVServiceBlackBoxTest, TestFoldersLiveInTheEnvironmentsTemporaryFolder) {
  struct RestoredTMPDIR {
    const char *set = std::getenv("TMPDIR");
    const std::optional<std::string> saved = set ? std::optional<std::string>(set) : std::nullopt;
    ~RestoredTMPDIR() {
      if (saved) {
        setenv("TMPDIR", saved->c_str(), 1);
      } else {
        unsetenv("TMPDIR");
      }
    }
  } restored;
  const std::string longer = scratch.path() + "/" + std::string(100, 't');
  std::filesystem::create_directories(longer);
  struct Case {
    const char *what;
    std::string tmpdir;
    std::string parent;  // of the service's folder
  };
  for (const Case &c : {Case{"a short folder", scratch.path(), scratch.path()},
                        Case{"a folder too long for a socket", longer, "/tmp"}}) {
    SCOPED_TRACE(c.what);
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    ServiceProcess service({"--simulated-camera", "usb"});
    const std::filesystem::path socket = service.socket();
    EXPECT_EQ(socket.parent_path().parent_path().parent_path(), c.parent);
    Session(service).ok(R"({"kind":"cameras"})");
    EXPECT_EQ(service.stop(), 0) << service.log();
  }
}

TEST_F(HVServiceBlackBoxTest, ADownloadWritesOnlyIntoTheDescriptorOfItsOwnFrame) {
  ServiceProcess service({"--simulated-camera", "usb"});
  HVUniqueFD raw = HVRawIPC::connect(service.socket());
  ASSERT_TRUE(raw);
  ASSERT_TRUE(rawOpenFirstCamera(raw.get()));
  std::string handle;
  ASSERT_TRUE(HVRawIPC::send(raw.get(), HVRawIPC::request(3, "capture", R"({"kind":"capture"})")));
  for (bool replied = false; !replied || handle.empty();) {
    auto message = HVRawIPC::read(raw.get(), kHang);
    ASSERT_TRUE(message);
    if (message->type == HVIPCMessageType::reply && message->id == 3) replied = true;
    if (message->type != HVIPCMessageType::event) continue;
    const auto event = Envelope::decode<HVTetherEvent>(message->data);
    if (auto added = event.as<HVTetherEvent::FileAdded>()) handle = added->file.handle;
  }

  const std::string sparePath = scratch.path() + "/spare", wantedPath = scratch.path() + "/W.jpg";
  HVUniqueFD spare(::open(sparePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  HVUniqueFD wanted(::open(wantedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // A ping with a spare descriptor, then the download that deletes into W.
  ASSERT_TRUE(
      HVRawIPC::send(raw.get(), HVRawIPC::request(4, "ping", R"({"kind":"ping"})"), {spare.get()}));
  ASSERT_TRUE(HVRawIPC::send(raw.get(), HVRawIPC::download(5, handle, true), {wanted.get()}));
  // And one that came with no descriptor, of the same picture: it fails untouched.
  ASSERT_TRUE(HVRawIPC::send(raw.get(), HVRawIPC::download(6, handle, true)));
  std::map<std::uint64_t, HVIPCMessage> replies;
  while (replies.size() < 3) {
    auto message = HVRawIPC::read(raw.get(), kHang);
    ASSERT_TRUE(message);
    if (message->type != HVIPCMessageType::event) replies[message->id] = *message;
  }
  EXPECT_FALSE(replies[4].error);
  EXPECT_FALSE(replies[5].error) << replies[5].error->message;
  ASSERT_TRUE(replies[6].error);
  EXPECT_EQ(replies[6].error->code, kHVIPCWrongDescriptors);
  EXPECT_EQ(readFile(wantedPath), HVSimJPEG::picture(1600, 1200, 1));
  EXPECT_TRUE(readFile(sparePath).empty());
}

TEST_F(HVServiceBlackBoxTest, ADownloadPastTheFileSizeLimitFailsAndTheServiceGoesOn) {
  Launch launch;
  launch.fileSizeLimit = 16u << 20;
  ServiceProcess service({"--simulated-camera", "usb"}, launch);
  Session session(service);
  session.openFirstCamera();
  const HVTetherRemoteFile file = session.capture();
  const std::string path = scratch.path() + "/far.jpg";
  HVUniqueFD far(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // The write starts at the descriptor's offset: past the service's limit.
  ASSERT_EQ(lseek(far.get(), 64 << 20, SEEK_SET), 64 << 20);
  const auto error = session.client->download(file.handle, far.get(), true, kHang);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "HVCameraService") << error->message;
  EXPECT_TRUE(service.alive());
  // The picture is still on the camera.
  const std::string near = scratch.path() + "/near.jpg";
  HVUniqueFD fd(::open(near.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  EXPECT_EQ(session.client->download(file.handle, fd.get(), true, kHang), std::nullopt);
  EXPECT_EQ(readFile(near), HVSimJPEG::picture(1600, 1200, 1));
}

// The sanitizers keep freed memory resident (AddressSanitizer's quarantine) or
// double what is mapped (ThreadSanitizer's shadow): the memory bounds hold for a build
// without them, and the benchmark prints the figures.
constexpr bool kBoundsMemory = !kSanitized;

// What a hostile client of the same user does, and what the service must show for it.
struct Hostile {
  const char *name;
  // Acts on a fresh service; what it keeps open stays so until the case ends.
  std::function<void(ServiceProcess &service, std::vector<HVUniqueFD> &held)> act;
  // The service's refusal in its log, when it refuses.
  const char *logged;
  // The most the service's peak memory may pass its idle size by, in MiB.
  long peakGrowthMiB;
};

void stalledHeaders(ServiceProcess &service, std::vector<HVUniqueFD> &held) {
  for (int i = 0; i < 100; ++i) {
    held.push_back(HVRawIPC::connect(service.socket()));
    HVRawIPC::send(held.back().get(), HVRawIPC::announcing(16u << 20, 1));
  }
}

void oversizeAnnouncement(ServiceProcess &service, std::vector<HVUniqueFD> &held) {
  held.push_back(HVRawIPC::connect(service.socket()));
  HVRawIPC::send(held.back().get(), HVRawIPC::announcing(0xffffffffu, 64));
}

void deepNesting(ServiceProcess &service, std::vector<HVUniqueFD> &held) {
  const std::string payload = std::string(13u << 20, '[');
  for (int i = 0; i < 8; ++i) {
    held.push_back(HVRawIPC::connect(service.socket()));
    HVRawIPC::send(held.back().get(), HVRawIPC::request(1, "deep", payload));
  }
  for (const auto &fd : held) {
    auto reply = HVRawIPC::read(fd.get(), kHang);
    ASSERT_TRUE(reply);
    EXPECT_THAT(reply->data, HasSubstr("nests deeper than 256 levels"));
  }
}

void manyConnections(ServiceProcess &service, std::vector<HVUniqueFD> &held) {
  for (int i = 0; i < 200; ++i)
    held.push_back(HVRawIPC::connect(service.socket()));
}

void unreadReplies(ServiceProcess &service, std::vector<HVUniqueFD> &held) {
  held.push_back(HVRawIPC::connect(service.socket()));
  const int fd = held.back().get();
  // Large requests whose replies are large too, and no reply read. The service
  // stops reading, so the socket stops taking bytes: the client gives up when it
  // has taken none for two seconds. The padding is made of texts short enough to
  // be read, so that each request is answered with the whole model list.
  std::string pad = "\"" + std::string(4000, 'x') + "\"";
  for (int i = 0; i < 10; ++i)
    pad += "," + pad;
  std::string flood;
  const std::string request =
      HVRawIPC::request(1, "models", R"({"kind":"models","pad":[)" + pad + "]}");
  for (int i = 0; i < 100; ++i)
    flood += request;
  for (std::size_t sent = 0; sent < flood.size();) {
    pollfd entry{fd, POLLOUT, 0};
    if (poll(&entry, 1, 2000) <= 0) break;
    const ssize_t count =
        ::send(fd, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count <= 0 && errno != EAGAIN) break;
    if (count > 0) sent += static_cast<std::size_t>(count);
  }
}

void goneWithWorkQueued(ServiceProcess &service, std::vector<HVUniqueFD> &) {
  HVUniqueFD raw = HVRawIPC::connect(service.socket());
  ASSERT_TRUE(rawOpenFirstCamera(raw.get()));
  HVUniqueFD sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  std::string queued = HVRawIPC::download(3, kClipHandle, false);
  ASSERT_TRUE(HVRawIPC::send(raw.get(), queued, {sink.get()}));
  queued.clear();
  for (std::uint64_t id = 4; id < 104; ++id)
    queued += HVRawIPC::request(id, "queued-ping", R"({"kind":"ping"})");
  ASSERT_TRUE(HVRawIPC::send(raw.get(), queued));
  // Gone while the long download runs.
}

TEST_F(HVServiceBlackBoxTest, HostileClientsCostBoundedMemoryAndNeitherStopNorStallTheOthers) {
  const Hostile cases[] = {
      {"100 stalled 16 MiB headers", stalledHeaders, "connections are open", 150},
      {"an oversize announcement", oversizeAnnouncement, "over the 16777216-byte limit", 50},
      {"8 requests nested 13 MiB deep", deepNesting, nullptr, 400},
      {"200 connections", manyConnections, "connections are open", 150},
      {"100 large requests whose replies are not read", unreadReplies, nullptr, 200},
      {"a client gone with 100 calls queued", goneWithWorkQueued, nullptr, 150},
  };
  for (const Hostile &c : cases) {
    SCOPED_TRACE(c.name);
    ServiceProcess service({"--simulated-camera", "usb"});
    Session keeper(service);
    keeper.waitUntilServed();
    const long idleKiB = statusFigure(service.pid(), "VmRSS").value_or(0);
    const int idleFDs = openDescriptors(service.pid()).value_or(-1);
    const long idleThreads = statusFigure(service.pid(), "Threads").value_or(-1);
    {
      std::vector<HVUniqueFD> held;
      c.act(service, held);
      // Up, and answering a well-behaved client while the hostile one holds on.
      EXPECT_TRUE(keeper.ok(R"({"kind":"ping"})").ping);
      ASSERT_TRUE(service.alive());
      const long peakKiB = statusFigure(service.pid(), "VmHWM").value_or(0);
      if (kBoundsMemory) {
        EXPECT_LT(peakKiB - idleKiB, c.peakGrowthMiB * 1024) << "idle " << idleKiB << " KiB";
      }
      if (c.logged) {
        EXPECT_TRUE(eventually([&] { return service.log().find(c.logged) != std::string::npos; }));
      }
      for (auto &fd : held)
        if (fd) ::shutdown(fd.get(), SHUT_RDWR);
    }
    // What it held goes back.
    EXPECT_TRUE(eventually([&] { return openDescriptors(service.pid()) == idleFDs; }))
        << openDescriptors(service.pid()).value_or(-1) << " descriptors, idle " << idleFDs;
    EXPECT_TRUE(eventually([&] { return statusFigure(service.pid(), "Threads") == idleThreads; }));
    EXPECT_TRUE(keeper.ok(R"({"kind":"ping"})").ping);
    // Of the calls a gone client left, none runs once its end was noticed, and
    // the service never read more than it lets wait: not all of them ran.
    EXPECT_LT(occurrences(service.log(), "xpc request queued-ping runs"), 64u);
    if (std::string_view(c.name) == "a client gone with 100 calls queued") {
      EXPECT_TRUE(eventually(
          [&] { return service.log().find("dropped: its client has gone") != std::string::npos; }));
    }
  }
}

}  // namespace
