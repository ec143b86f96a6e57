/*
 * Checks the adapter that presents a simulated camera as an ImageCaptureCore-style USB device.
 * Commands go in as raw PTP containers through the device and come back as completions holding
 * data, a response container and an optional error, while events arrive separately. The fixture
 * attaches a camera to a shared source, waits for the session to open and collects what comes back
 * in an inbox, since callbacks may run on another thread. Most tests send one command and wait for
 * its completion; others watch how stalls, malformed input and a vanishing camera show up on the
 * device side.
 */
#include "simulator/HVSimICCResponder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using namespace HVSimPTP;
using namespace std::chrono_literals;

// What came back from the device: completions and events, in order.
struct Inbox {
  // An error set here means that the transfer failed; a PTP refusal is no error and shows up in
  // the response code instead.
  struct Completion {
    std::vector<uint8_t> dataIn, response;
    std::optional<HVICCError> error;
  };
  std::mutex mutex;
  // Shared by waiters for completions and waiters for events, which is why the callbacks notify
  // all: waking just one could pick a waiter whose condition is still false.
  std::condition_variable changed;
  std::deque<Completion> completions;
  std::vector<std::vector<uint8_t>> events;

  // The callback keeps a pointer to this inbox, so the inbox must still exist when the answer
  // arrives, even a late one.
  HVICCPTPCompletion completion() {
    return [this](std::vector<uint8_t> in, std::vector<uint8_t> response,
                  std::optional<HVICCError> error) {
      std::lock_guard lock(mutex);
      completions.push_back({std::move(in), std::move(response), std::move(error)});
      changed.notify_all();
    };
  }
  HVICCPTPEventHandler eventHandler() {
    return [this](const std::vector<uint8_t> &event) {
      std::lock_guard lock(mutex);
      events.push_back(event);
      changed.notify_all();
    };
  }
  // The next completion; fails the test after 5 s without one.
  Completion next() {
    std::unique_lock lock(mutex);
    // The condition is checked before waiting, so a completion that arrived earlier, for instance
    // on the sending thread, is not missed.
    if (!changed.wait_for(lock, 5s, [&] { return !completions.empty(); })) {
      ADD_FAILURE() << "no completion";
      return {};
    }
    Completion c = std::move(completions.front());
    completions.pop_front();
    return c;
  }
  // Events are never taken out, so count is the total since the inbox was made, not the number
  // still to come. Returns false if 5 s pass first.
  bool waitForEvents(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return events.size() >= count; });
  }
  std::size_t pending() {
    std::lock_guard lock(mutex);
    return completions.size();
  }
};

// Builds a container of type 1, a command. The transaction ID is left at 0 because the device side
// numbers transactions itself.
std::vector<uint8_t> command(uint16_t code, std::vector<uint32_t> params = {}) {
  return HVSimICCResponder::containerBytes(1, Container{code, 0, std::move(params)});
}

// The code follows the 4-byte length and the 2-byte type, so it sits in bytes 6 and 7. Anything
// shorter gives 0, which makes a missing response fail the comparison instead of reading past the
// end.
uint16_t codeOf(const std::vector<uint8_t> &container) {
  return container.size() >= 8 ? readLE16(container.data() + 6) : 0;
}

class HVSimICCResponderTest : public ::testing::Test {
 protected:
  // Builds a new camera, responder and device on the same source, and may be called more than once
  // in a test. It returns with the session open, so commands can be sent right away.
  void attach(HVSimCamera::Config config = {}, bool answersAtOnce = false) {
    camera = std::make_shared<HVSimCamera>(config);
    HVSimICCResponder::Options options;
    options.answersAtOnce = answersAtOnce;
    options.usbLocation = 0x02300000;
    responder = HVSimICCResponder::attach(camera, source, options);
    device = responder->device();
    ASSERT_TRUE(device);
    // Starts out holding an error, so that the check below passes only if the callback has really
    // cleared it.
    std::optional<HVICCError> openError{HVICCError{}};
    std::mutex m;
    std::condition_variable cv;
    bool opened = false;
    device->requestOpenSession([&](std::optional<HVICCError> error) {
      std::lock_guard lock(m);
      openError = error;
      opened = true;
      cv.notify_all();
    });
    // Locked only after the request, because the callback takes the same mutex and may run on this
    // thread; holding it earlier could deadlock.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return opened; }));
    ASSERT_FALSE(openError) << openError->description;
    device->setPTPEventHandler(inbox.eventHandler());
  }
  // Takes the oldest completion, which belongs to this command only when no earlier answer is
  // waiting in the inbox.
  Inbox::Completion send(std::vector<uint8_t> bytes, std::vector<uint8_t> dataOut = {}) {
    device->requestSendPTPCommand(std::move(bytes), std::move(dataOut), inbox.completion());
    return inbox.next();
  }

  std::shared_ptr<HVICCSimulatedCameras> source = std::make_shared<HVICCSimulatedCameras>();
  std::shared_ptr<HVSimCamera> camera;
  std::shared_ptr<HVSimICCResponder> responder;
  std::shared_ptr<HVICCSimulatedCamera> device;
  Inbox inbox;
};

TEST_F(HVSimICCResponderTest, AppearsAsAUSBCameraAndAnswersTransactions) {
  HVSimCamera::Config config;
  config.model = "SimCam 7";
  config.serial = "SIM0007";
  config.usbVendorID = 0x054C;
  config.usbProductID = 0x0E0C;
  attach(config);
  EXPECT_EQ(device->name(), "SimCam 7");
  EXPECT_EQ(device->usbVendorID(), 0x054C);
  EXPECT_EQ(device->usbProductID(), 0x0E0C);
  EXPECT_EQ(device->usbLocationID(), 0x02300000u);
  EXPECT_EQ(device->serialNumberString(), "SIM0007");
  EXPECT_EQ(device->transportType(), HVICCTransportTypeUSB);
  EXPECT_EQ(source->cameras(), std::vector{device});
  EXPECT_TRUE(camera->sessionOpen()) << "the framework's own OpenSession reached the camera";

  Inbox::Completion ids = send(command(kGetStorageIDs));
  ASSERT_FALSE(ids.error);
  // A bare payload: count 2, card and RAM.
  ASSERT_EQ(ids.dataIn.size(), 12u);
  EXPECT_EQ(readLE32(ids.dataIn.data()), 2u);
  EXPECT_EQ(readLE32(ids.dataIn.data() + 4), HVSimCamera::kCardStorage);
  EXPECT_EQ(readLE32(ids.dataIn.data() + 8), HVSimCamera::kRAMStorage);
  ASSERT_EQ(ids.response.size(), 12u);
  EXPECT_EQ(readLE32(ids.response.data()), 12u);
  // Type 3 marks a response; with no parameters it is just the 12-byte header.
  EXPECT_EQ(readLE16(ids.response.data() + 4), 3);
  EXPECT_EQ(codeOf(ids.response), kOK);
  EXPECT_EQ(readLE32(ids.response.data() + 8), 1u) << "the framework's transaction numbering";

  // A data-out phase reaches the camera; the transaction's event follows the completion.
  Inbox::Completion set = send(command(kSetDevicePropValue, {kExposureIndex}), {0x40, 0x06});
  EXPECT_EQ(codeOf(set.response), kOK);
  EXPECT_EQ(std::get<int64_t>(*camera->propertyValue(kExposureIndex)), 1600);
  ASSERT_TRUE(inbox.waitForEvents(1));
  // Type 4 is an event. The ID 0xFFFFFFFF ties it to no transaction, although a write caused it.
  EXPECT_EQ(inbox.events[0], HVSimICCResponder::containerBytes(
                                 4, Container{kDevicePropChanged, 0xFFFFFFFF, {kExposureIndex}}));

  // Response parameters travel in the response container.
  const uint32_t h = camera->addObject(HVSimCamera::kCardStorage, "P.JPG", 5000);
  Inbox::Completion part = send(command(kGetPartialObject, {h, 4000, 4096}));
  // The 12-byte header plus one parameter, the number of bytes served: 5000 - 4000 = 1000, though
  // 4096 were asked for.
  ASSERT_EQ(part.response.size(), 16u);
  EXPECT_EQ(readLE32(part.response.data() + 12), 1000u);
  ASSERT_EQ(part.dataIn.size(), 1000u);
  // Byte 999 of a chunk that starts at 4000 is byte 4999, the object's last.
  EXPECT_EQ(part.dataIn[999], HVSimCamera::derivedByte(h, 4999));
}

TEST_F(HVSimICCResponderTest, MalformedCommandsFailWithoutReachingTheCamera) {
  attach();
  // Taken after attaching, so that opening the session is already counted.
  const uint64_t before = camera->transactionsServed();
  // Both helpers take the bytes by value, so each changes its own copy in one field and leaves the
  // rest of the command well formed.
  auto withLength = [](std::vector<uint8_t> bytes, uint32_t length) {
    writeLE32(bytes.data(), length);
    return bytes;
  };
  auto withType = [](std::vector<uint8_t> bytes, uint16_t type) {
    writeLE16(bytes.data() + 4, type);
    return bytes;
  };
  // 12 bytes of header, one parameter and a stray byte make 17. The case below also sets the
  // length field to 17, so the incomplete parameter is the sole thing wrong.
  std::vector<uint8_t> odd = command(kGetObjectInfo, {1});
  odd.push_back(0);
  std::vector<uint8_t> cut = command(kGetDeviceInfo);
  cut.pop_back();
  // The length cases disagree with the real size in both directions: 16 claimed for 12 bytes, and
  // 12 claimed for 16. Six parameters have a matching length but exceed the five that PTP allows.
  const struct {
    const char *what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"shorter than a header", cut},
      {"length field too long", withLength(command(kGetDeviceInfo), 16)},
      {"length field too short", withLength(command(kGetObjectInfo, {1}), 12)},
      {"a data container", withType(command(kGetDeviceInfo), 2)},
      {"a parameter cut short", withLength(odd, 17)},
      {"six parameters", command(kGetObjectHandles, {1, 2, 3, 4, 5, 6})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Asked directly, without the device or the inbox, so the answer is exactly what the responder
    // makes of these bytes.
    HVICCPTPAnswer answer = responder->answer(c.bytes, {});
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, HVICCErrorCommandFailed);
    EXPECT_TRUE(answer.response.empty());
  }
  EXPECT_EQ(camera->transactionsServed(), before);
  EXPECT_EQ(codeOf(send(command(kGetStorageIDs)).response), kOK) << "and the camera still answers";
}

// Answering on the transport's thread, a blocked responder would hold every camera.
TEST_F(HVSimICCResponderTest, AStallHoldsTheAnswerAndNeverTheThread) {
  attach({}, /*answersAtOnce=*/true);
  HVSimCamera::Faults faults;
  faults.stall = {kGetStorageIDs};
  camera->setFaults(faults);
  // Sent without waiting, as send() would block here until its 5 s ran out.
  device->requestSendPTPCommand(command(kGetStorageIDs), {}, inbox.completion());
  EXPECT_EQ(device->stalledCount(), 1u) << "held at once, on the sending thread";
  EXPECT_EQ(codeOf(send(command(kGetDeviceInfo)).response), kOK) << "other work goes on";
  // The one completion so far was used up by the device info request, so the stalled command has
  // not been answered early.
  EXPECT_EQ(inbox.pending(), 0u);
  camera->releaseStalls();
  Inbox::Completion held = inbox.next();
  EXPECT_EQ(codeOf(held.response), kOK);
  // The answer held back is complete: the count and both storage IDs.
  EXPECT_EQ(held.dataIn.size(), 12u);
  EXPECT_EQ(device->stalledCount(), 0u);
}

TEST_F(HVSimICCResponderTest, AVanishingCameraLeavesTheSource) {
  for (bool midTransfer : {true, false}) {
    SCOPED_TRACE(midTransfer ? "in the middle of a transfer" : "between transactions");
    // Each pass attaches a new camera to the same source. The first one has left by then, so the
    // check for an empty source holds in both passes.
    attach();
    const uint32_t h = camera->addObject(HVSimCamera::kCardStorage, "V.ARW", 100'000);
    if (midTransfer) {
      HVSimCamera::Faults faults;
      // 40,000 of the object's 100,000 bytes go out before the camera is gone, which places the
      // loss inside the data phase.
      faults.vanishAfterObjectBytes = 40'000;
      camera->setFaults(faults);
      Inbox::Completion cut = send(command(kGetObject, {h}));
      ASSERT_TRUE(cut.error);
      EXPECT_EQ(cut.error->code, HVICCErrorDeviceGone);
      EXPECT_TRUE(cut.dataIn.empty()) << "no part of a failed transfer";
    } else {
      camera->vanish();
    }
    EXPECT_TRUE(camera->vanished());
    EXPECT_TRUE(device->isGone());
    EXPECT_TRUE(source->cameras().empty());
    // A device that is gone still completes each request, with an error, so a caller is not left
    // waiting.
    Inbox::Completion after = send(command(kGetDeviceInfo));
    ASSERT_TRUE(after.error);
    EXPECT_EQ(after.error->code, HVICCErrorDeviceGone);
  }
}

TEST_F(HVSimICCResponderTest, EventsOutsideATransactionReachTheDevice) {
  attach();
  // The dial is turned on the camera itself, so there is no command whose answer could carry the
  // event.
  ASSERT_TRUE(camera->turnDial(kFNumber, int64_t{800}));
  ASSERT_TRUE(inbox.waitForEvents(1));
  EXPECT_EQ(inbox.events[0], HVSimICCResponder::containerBytes(
                                 4, Container{kDevicePropChanged, 0xFFFFFFFF, {kFNumber}}));
  responder->detach();
  EXPECT_TRUE(source->cameras().empty());
  // Detaching removes the device from the source but does not stop the camera, which still accepts
  // changes with nobody attached.
  EXPECT_TRUE(camera->turnDial(kFNumber, int64_t{560})) << "the camera itself stays";
}

}  // namespace
