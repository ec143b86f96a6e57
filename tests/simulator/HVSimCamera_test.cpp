/*
 * Drives a simulated PTP camera through direct transactions, without a transport, and checks its
 * answers, its stored objects and its events. A transaction carries a code, an ID and 32-bit
 * parameters, and returns a response with optional data and the events that belong to it. Events
 * from work done outside a transaction, such as a released shot, arrive through an event sink
 * instead. Faults are handed over as a whole with setFaults, and several tests rely on the camera
 * updating them or restarting its counters. A session must be open before most operations are
 * accepted, so tests open one first unless they work on the camera directly.
 */
#include "simulator/HVSimCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simulator/HVSimJPEG.h"
#include "tests/support/HVEventually.h"

namespace {

using namespace HVSimPTP;

// Each test gets its own camera and its own transaction count, so no session, object or fault
// carries over. Tests that need another Config build a second camera and number its transactions
// themselves.
class HVSimCameraTest : public ::testing::Test {
 protected:
  // The counter is raised before sending, so the first transaction has ID 1 and afterwards tid
  // still holds the ID just used. Tests compare that value with the IDs in responses and events.
  HVSimCamera::Result run(uint16_t code, std::vector<uint32_t> params = {},
                          std::vector<uint8_t> dataOut = {}) {
    return camera.transact(Container{code, ++tid, std::move(params)}, dataOut);
  }
  // A failed ASSERT here leaves only this helper; the calling test carries on and fails again at
  // its next check.
  void open() { ASSERT_EQ(run(kOpenSession, {1}).response.code, kOK); }

  HVSimCamera camera;
  uint32_t tid = 0;
};

TEST_F(HVSimCameraTest, RefusesWorkOutsideASessionAndEchoesTransactionIDs) {
  EXPECT_EQ(run(kGetStorageIDs).response.code, kSessionNotOpen);
  // Device info is the exception to the session rule: it is answered before OpenSession.
  EXPECT_EQ(run(kGetDeviceInfo).response.code, kOK);
  open();
  const auto r = run(kGetStorageIDs);
  EXPECT_EQ(r.response.code, kOK);
  EXPECT_EQ(r.response.transactionID, tid);
  EXPECT_EQ(run(kOpenSession, {1}).response.code, kSessionAlreadyOpen);
  // An unknown code is tried with the session open, so that the refusal concerns the operation and
  // not the session.
  EXPECT_EQ(run(0x9999).response.code, kOperationNotSupported);
}

TEST_F(HVSimCameraTest, ObjectContentIsDerivedAndPartialReadsMatchIt) {
  open();
  // 5 GiB does not fit in a 32-bit size, and no content is supplied: the camera computes each byte
  // from the handle and the offset.
  const uint32_t h = camera.addObject(HVSimCamera::kCardStorage, "BIG.JPG", 5ull << 30);
  // Partial-read offsets are 32-bit parameters. 0xFFFF0000 lies 65536 bytes below 4 GiB, so this
  // reads near the top of the reachable range, ending just before 0xFFFF1000.
  const auto r = run(kGetPartialObject, {h, 0xFFFF0000u, 4096});
  ASSERT_EQ(r.response.code, kOK);
  ASSERT_EQ(r.dataIn->size(), 4096u);
  ASSERT_EQ(r.response.params, std::vector<uint32_t>{4096});
  const auto bytes = r.dataIn->readAll();
  // The expected offset is summed in 64 bits, and the absolute position in the object counts, not
  // the position in the chunk.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(bytes[i], HVSimCamera::derivedByte(h, 0xFFFF0000ull + i));
}

TEST_F(HVSimCameraTest, CaptureAddsAnObjectWithEventsAfterTheResponse) {
  open();
  const auto before = camera.objects().size();
  const auto r = run(kInitiateCapture, {0, 0});
  EXPECT_EQ(r.response.code, kOK);
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].code, kObjectAdded);
  EXPECT_EQ(r.events[1].code, kCaptureComplete);
  EXPECT_EQ(r.events[1].transactionID, tid);
  EXPECT_EQ(camera.objects().size(), before + 1);
  // ObjectAdded carries the new handle as its first parameter, which is how a client finds the
  // picture.
  const auto captured = camera.object(r.events[0].params.at(0));
  ASSERT_TRUE(captured);
  EXPECT_TRUE(HVSimJPEG::decodes(captured->content->readAll()));
}

TEST_F(HVSimCameraTest, AFullStoreTakesTheCaptureRequestAndReportsStoreFull) {
  open();
  HVSimCamera::Faults faults;
  faults.storeFull = true;
  camera.setFaults(faults);
  const auto before = camera.objects().size();
  const auto r = run(kInitiateCapture, {0, 0});
  // The request itself succeeds; the full store shows only in the event. A client that looks at
  // the response alone would wait for a picture that never comes.
  EXPECT_EQ(r.response.code, kOK);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].code, kStoreFull);
  EXPECT_EQ(r.events[0].params, std::vector<uint32_t>{HVSimCamera::kCardStorage});
  EXPECT_EQ(camera.objects().size(), before);
}

// A late CaptureComplete comes with the next capture request's answer, ahead of that
// capture's own events; the picture that takes the card's last room fills it, and the
// request after it meets a full store.
TEST_F(HVSimCameraTest, ALateCaptureCompleteComesWithTheNextCaptureRequest) {
  HVSimCamera::Config config;
  config.captureCompleteLate = true;
  HVSimCamera late(config);
  HVSimCamera::Faults faults;
  // Room is counted in pictures: the first capture leaves 1, the second leaves 0 and turns
  // storeFull on without another setFaults.
  faults.roomForPictures = 2;
  late.setFaults(faults);
  ASSERT_EQ(late.transact(Container{kOpenSession, 1, {1}}, {}).response.code, kOK);
  const auto codes = [](const HVSimCamera::Result &r) {
    std::vector<uint16_t> out;
    for (const Container &event : r.events)
      out.push_back(event.code);
    return out;
  };

  const auto first = late.transact(Container{kInitiateCapture, 2, {0, 0}}, {});
  EXPECT_EQ(first.response.code, kOK);
  EXPECT_EQ(codes(first), std::vector<uint16_t>{kObjectAdded});
  const auto second = late.transact(Container{kInitiateCapture, 3, {0, 0}}, {});
  EXPECT_EQ(codes(second), (std::vector<uint16_t>{kCaptureComplete, kObjectAdded}));
  // The held event keeps the ID of the capture it completes: it arrives in the answer to
  // transaction 3 but names transaction 2.
  EXPECT_EQ(second.events[0].transactionID, 2u);
  EXPECT_TRUE(late.faults().storeFull) << "the second picture took the last room";
  const auto full = late.transact(Container{kInitiateCapture, 4, {0, 0}}, {});
  EXPECT_EQ(full.response.code, kOK);
  EXPECT_EQ(codes(full), (std::vector<uint16_t>{kCaptureComplete, kStoreFull}));
  EXPECT_EQ(full.events[0].transactionID, 3u);
  // Transaction 4 stored nothing, so transaction 5 has no earlier completion to deliver and brings
  // StoreFull alone.
  EXPECT_EQ(codes(late.transact(Container{kInitiateCapture, 5, {0, 0}}, {})),
            std::vector<uint16_t>{kStoreFull})
      << "a full store's request leaves no CaptureComplete to hold";
}

// Shots held while the camera is busy are taken in the order they were requested, on
// release: each stores a RAW file and then its JPEG, each shot's CaptureComplete comes
// before the next shot's events (the last one's still with the next request), and a
// shot that finds the card full reports StoreFull instead.
TEST_F(HVSimCameraTest, HeldShotsAreTakenInOrderOnRelease) {
  HVSimCamera::Config config;
  config.captureCompleteLate = true;
  config.rawAndJPEG = true;
  HVSimCamera busy(config);
  // Added before the sink is set and the objects are counted, so neither the event list nor the
  // count includes this file or its folder. Without it the first shot would announce a new folder
  // ahead of its picture.
  busy.addObject(HVSimCamera::kCardStorage, "OLD_0001.JPG", 4096);  // the shots' folder
  std::vector<Container> events;
  std::mutex m;
  busy.setEventSink([&](const Container &e) {
    std::lock_guard lock(m);
    events.push_back(e);
  });
  HVSimCamera::Faults faults;
  faults.holdShots = true;
  faults.roomForPictures = 2;
  busy.setFaults(faults);
  ASSERT_EQ(busy.transact(Container{kOpenSession, 1, {1}}, {}).response.code, kOK);
  const std::size_t before = busy.objects().size();
  // ID 1 went to OpenSession, so the three shots are transactions 2, 3 and 4. With room for two
  // pictures, the last one must meet a full card.
  for (uint32_t tid = 2; tid <= 4; ++tid) {
    const auto r = busy.transact(Container{kInitiateCapture, tid, {0, 0}}, {});
    EXPECT_EQ(r.response.code, kOK);
    EXPECT_TRUE(r.events.empty());
  }
  EXPECT_EQ(busy.objects().size(), before) << "nothing stored before the release";

  // The count is of shots taken off the queue, not of pictures stored: the third is included
  // although it only reports StoreFull.
  EXPECT_EQ(busy.releaseShots(), 3u);
  // Each event as its code and the name of the object it adds, or its transaction.
  std::vector<std::string> told;
  {
    std::lock_guard lock(m);
    for (const Container &e : events) {
      if (e.code == kObjectAdded) {
        told.push_back("added " + busy.object(e.params.at(0))->name);
      } else if (e.code == kCaptureComplete) {
        told.push_back("complete " + std::to_string(e.transactionID));
      } else {
        // An unexpected event is kept as its decimal code, so it shows up in the comparison below
        // instead of being dropped.
        told.push_back(e.code == kStoreFull ? "store full" : std::to_string(e.code));
      }
    }
  }
  EXPECT_EQ(told, (std::vector<std::string>{"added IMG_0001.DNG", "added IMG_0001.JPG",
                                            "complete 2", "added IMG_0002.DNG",
                                            "added IMG_0002.JPG", "complete 3", "store full"}));
  // Two stored shots with two files each make 4 new objects; a RAW and JPEG pair uses up one
  // picture's room, not two.
  EXPECT_EQ(busy.objects().size(), before + 4);
  EXPECT_EQ(busy.releaseShots(), 0u) << "each shot is taken once";

  // Read back from the camera because taking the shots changed its faults. The local copy still
  // grants room for two pictures, so sending that one again would undo the full store.
  faults = busy.faults();
  EXPECT_TRUE(faults.storeFull) << "the second shot took the last room";
  faults.holdShots = false;
  busy.setFaults(faults);
  const auto next = busy.transact(Container{kInitiateCapture, 5, {0, 0}}, {});
  ASSERT_EQ(next.events.size(), 1u) << "the full store's shot left no CaptureComplete to hold";
  EXPECT_EQ(next.events[0].code, kStoreFull);
}

// CaptureCompletes held apart from the shots: the files of two overlapping shots come
// before either CaptureComplete, which then come in the order of their shots, each
// naming its request.
TEST_F(HVSimCameraTest, HeldCaptureCompletesComeAfterTheFilesOfEveryShot) {
  HVSimCamera busy;
  busy.addObject(HVSimCamera::kCardStorage, "OLD_0001.JPG", 4096);  // the shots' folder
  std::vector<std::string> told;
  std::mutex m;
  // The sink looks up the object's name while the event is being delivered, so this depends on the
  // camera allowing its sink to call back into it. The lookup also needs the object to be stored
  // before its event is sent.
  busy.setEventSink([&](const Container &e) {
    std::lock_guard lock(m);
    told.push_back(e.code == kCaptureComplete ? "complete " + std::to_string(e.transactionID)
                                              : "added " + busy.object(e.params.at(0))->name);
  });
  HVSimCamera::Faults faults;
  faults.holdShots = true;
  faults.holdCompletes = true;
  busy.setFaults(faults);
  ASSERT_EQ(busy.transact(Container{kOpenSession, 1, {1}}, {}).response.code, kOK);
  for (uint32_t tid = 2; tid <= 3; ++tid)
    EXPECT_TRUE(busy.transact(Container{kInitiateCapture, tid, {0, 0}}, {}).events.empty());

  EXPECT_EQ(busy.releaseShots(), 2u);
  // Releasing the shots sends their files but keeps both completions, which need this second call.
  EXPECT_EQ(busy.releaseCompletes(), 2u);
  EXPECT_EQ(busy.releaseCompletes(), 0u) << "each is sent once";
  // Only holdShots is cleared. holdCompletes stays on, so the next shot is taken within its
  // transaction while its completion is still held back.
  faults.holdShots = false;
  busy.setFaults(faults);
  const auto third = busy.transact(Container{kInitiateCapture, 4, {0, 0}}, {});
  ASSERT_EQ(third.events.size(), 1u) << "a shot taken at once keeps its CaptureComplete too";
  EXPECT_EQ(third.events[0].code, kObjectAdded);
  EXPECT_EQ(busy.releaseCompletes(), 1u);
  std::lock_guard lock(m);
  // The third picture is missing from this list on purpose: its ObjectAdded came in the answer to
  // transaction 4, and events returned there do not go to the sink as well. Its completion does,
  // since it was released outside a transaction.
  EXPECT_EQ(told, (std::vector<std::string>{"added IMG_0001.JPG", "added IMG_0002.JPG",
                                            "complete 2", "complete 3", "complete 4"}));
}

TEST_F(HVSimCameraTest, ACameraWithoutACardHasOnlyItsRAM) {
  HVSimCamera::Config config;
  config.cardStorage = false;
  // Captures are pointed at the RAM as well, so that the configuration does not name a store this
  // camera lacks.
  config.captureStorage = HVSimCamera::kRAMStorage;
  HVSimCamera cardless(config);
  ASSERT_EQ(cardless.transact(Container{kOpenSession, 1, {1}}, {}).response.code, kOK);
  const auto ids = cardless.transact(Container{kGetStorageIDs, 2, {}}, {});
  ASSERT_EQ(ids.response.code, kOK);
  // A count, then the one id.
  EXPECT_EQ(ids.dataIn->readAll(), (std::vector<uint8_t>{1, 0, 0, 0, 0x01, 0, 0x02, 0}));
  EXPECT_EQ(cardless.transact(Container{kGetStorageInfo, 3, {HVSimCamera::kCardStorage}}, {})
                .response.code,
            kInvalidStorageID);
  EXPECT_TRUE(cardless.objects().empty());
}

TEST_F(HVSimCameraTest, PropertyWritesAreCheckedAgainstTheirChoices) {
  open();
  EXPECT_EQ(run(kSetDevicePropValue, {kExposureIndex}, {0x20, 0x03}).response.code, kOK);  // 800
  EXPECT_EQ(std::get<int64_t>(*camera.propertyValue(kExposureIndex)), 800);
  // 0x21, 0x03 is 0x0321, or 801: well formed, but not one of the values the property offers.
  EXPECT_EQ(run(kSetDevicePropValue, {kExposureIndex}, {0x21, 0x03}).response.code,
            kInvalidDevicePropValue);
  // One byte is too short for this two-byte value, and the camera refuses it instead of filling in
  // the missing byte.
  EXPECT_EQ(run(kSetDevicePropValue, {kExposureIndex}, {0x20}).response.code,
            kInvalidDevicePropValue);
  // The battery level cannot be written by a client, so the refusal is about access and not about
  // the value.
  EXPECT_EQ(run(kSetDevicePropValue, {kBatteryLevel}, {10}).response.code, kAccessDenied);
  // None of the refused writes has changed the 800 set at the start.
  EXPECT_EQ(std::get<int64_t>(*camera.propertyValue(kExposureIndex)), 800);
}

TEST_F(HVSimCameraTest, FaultsOnDemand) {
  open();
  const uint32_t h = camera.addObject(HVSimCamera::kCardStorage, "A.JPG", 10000);
  HVSimCamera::Faults faults;
  faults.respond[kGetObjectInfo] = kDeviceBusy;
  faults.partialChunkLimit = 100;
  // The byte budget runs across transactions, not per request, which is what the two reads below
  // depend on.
  faults.vanishAfterObjectBytes = 150;
  camera.setFaults(faults);
  EXPECT_EQ(run(kGetObjectInfo, {h}).response.code, kDeviceBusy);
  EXPECT_EQ(run(kGetPartialObject, {h, 0, 1000}).dataIn->size(), 100u);
  // The first read used 100 of the 150 bytes. This one would serve 100 more under the chunk limit,
  // but only 50 are left, so the camera vanishes after those 50.
  const auto r = run(kGetPartialObject, {h, 100, 1000});
  EXPECT_TRUE(r.vanished);
  EXPECT_EQ(r.vanishAfterBytes, 50u);
  EXPECT_TRUE(camera.vanished());
  // Vanishing lasts: even a request that moves no object bytes now gets no ordinary answer.
  EXPECT_TRUE(run(kGetDeviceInfo).vanished);
}

TEST_F(HVSimCameraTest, PartialChunkFaultsShapeEachChunk) {
  open();
  const uint32_t h = camera.addObject(HVSimCamera::kCardStorage, "B.JPG", 10000);
  // An unset optional leaves its fault off, which differs from zero: a chunk limit of 0 means
  // every chunk is empty. The served count is the smallest of the bytes asked for, the limit, and
  // what remains before the end.
  struct Case {
    const char *what;
    std::optional<uint32_t> chunkLimit;
    std::optional<uint64_t> end;
    uint32_t offset, asked, served;
  };
  // The object has 10000 bytes, so a read at 9000 gets 1000. With the end moved to 5000, a read at
  // 4096 gets 5000 - 4096 = 904. In the last row 5000 - 4900 = 100 is below the limit of 300, so
  // the end decides.
  const Case cases[] = {
      {"no fault", {}, {}, 9000, 4096, 1000},
      {"chunk limit", 300, {}, 0, 4096, 300},
      {"empty chunks", 0, {}, 0, 4096, 0},
      {"short chunk at the end", {}, 5000, 4096, 4096, 904},
      {"empty past the end", {}, 5000, 5000, 4096, 0},
      {"limit and end together", 300, 5000, 4900, 4096, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HVSimCamera::Faults faults;
    faults.partialChunkLimit = c.chunkLimit;
    faults.partialObjectEnd = c.end;
    camera.setFaults(faults);
    const auto r = run(kGetPartialObject, {h, c.offset, c.asked});
    ASSERT_EQ(r.response.code, kOK);
    EXPECT_EQ(r.response.params, std::vector<uint32_t>{c.served});
    const auto bytes = r.dataIn->readAll();
    ASSERT_EQ(bytes.size(), c.served);
    // An empty chunk has no last byte to look at. For the others, the last byte proves that the
    // chunk starts at the right offset as well as having the right length.
    if (!bytes.empty()) {
      EXPECT_EQ(bytes.back(), HVSimCamera::derivedByte(h, c.offset + c.served - 1));
    }
  }
}

TEST_F(HVSimCameraTest, ASharedBusyFaultStrikesItsShareOfTheChosenOperationsRepeatably) {
  open();
  const uint32_t h = camera.addObject(HVSimCamera::kCardStorage, "C.JPG", 100);
  HVSimCamera::Faults faults;
  faults.busyShare = 0.25;
  faults.busyShareOperations = {kGetObjectInfo};
  faults.shareSeed = 7;
  // Which transactions fail, as a pattern of answers.
  auto pattern = [&](int count) {
    std::string answers;
    for (int i = 0; i < count; ++i) {
      answers += run(kGetObjectInfo, {h}).response.code == kDeviceBusy ? 'B' : '.';
      EXPECT_EQ(run(kGetStorageIDs).response.code, kOK);  // not chosen: never busy
    }
    return answers;
  };
  camera.setFaults(faults);
  const std::string first = pattern(2000);
  const auto busy = static_cast<int>(std::count(first.begin(), first.end(), 'B'));
  // A quarter of 2000 is 500. The bounds leave 100 either way, about five standard deviations for
  // independent draws, yet a wrong share would still fall outside.
  EXPECT_GT(busy, 400);
  EXPECT_LT(busy, 600);
  EXPECT_EQ(camera.faultCounts().busy, static_cast<uint64_t>(busy));
  // Setting the same faults again restarts the draws from the seed; without this call the second
  // pass would continue the sequence and differ.
  camera.setFaults(faults);
  EXPECT_EQ(pattern(2000), first);
  faults.shareSeed = 8;
  camera.setFaults(faults);
  EXPECT_NE(pattern(2000), first);
  // Without a list every operation may fail.
  faults.busyShare = 1;
  faults.busyShareOperations.clear();
  camera.setFaults(faults);
  EXPECT_EQ(run(kGetStorageIDs).response.code, kDeviceBusy);
  EXPECT_EQ(run(kDeleteObject, {h}).response.code, kDeviceBusy);
  // A busy answer must come before any effect: the refused delete leaves the object in place.
  EXPECT_TRUE(camera.object(h));
}

TEST_F(HVSimCameraTest, ACutDownloadServesAShortPrefixOrAnEmptyChunk) {
  open();
  const uint32_t h = camera.addObject(HVSimCamera::kCardStorage, "D.JPG", 50000);
  HVSimCamera::Faults faults;
  // A share of 1 cuts every download, so the checks need no seed and no statistics.
  faults.cutDownloadShare = 1;
  camera.setFaults(faults);
  for (int i = 0; i < 20; ++i) {
    const auto r = run(kGetObject, {h});
    ASSERT_EQ(r.response.code, kOK);
    const auto bytes = r.dataIn->readAll();
    ASSERT_LT(bytes.size(), 50000u);
    // Sampling every 997th byte keeps 20 downloads cheap while still showing that a cut one is a
    // true prefix of the object.
    for (std::size_t at = 0; at < bytes.size(); at += 997)
      ASSERT_EQ(bytes[at], HVSimCamera::derivedByte(h, at));
  }
  const auto chunk = run(kGetPartialObject, {h, 0, 4096});
  // For a partial read the cut gives no bytes at all, and the response parameter agrees with the
  // data by reporting 0.
  EXPECT_EQ(chunk.response.params, std::vector<uint32_t>{0});
  EXPECT_EQ(chunk.dataIn->size(), 0u);
  // 20 whole downloads and one chunk make 21.
  EXPECT_EQ(camera.faultCounts().cutDownloads, 21u);

  faults.cutDownloadShare = 0;
  camera.setFaults(faults);
  EXPECT_EQ(run(kGetObject, {h}).dataIn->size(), 50000u);
  // The count is back at 0 because setFaults starts it afresh; it does not add up over the
  // camera's life.
  EXPECT_EQ(camera.faultCounts().cutDownloads, 0u);
}

TEST_F(HVSimCameraTest, AStallHoldsTheCallerOrIsReportedToIt) {
  open();
  std::atomic<int> releases{0};
  camera.onReleaseStalls = [&] { ++releases; };
  HVSimCamera::Faults faults;
  faults.stall = {kGetStorageIDs};
  camera.setFaults(faults);

  // A caller that may not block gets the whole answer at once, marked stalled.
  const auto reported =
      camera.transact(Container{kGetStorageIDs, ++tid, {}}, {}, HVSimCamera::StallMode::report);
  EXPECT_TRUE(reported.stalled);
  EXPECT_EQ(reported.response.code, kOK);
  ASSERT_TRUE(reported.dataIn);
  EXPECT_FALSE(run(kGetDeviceInfo).stalled) << "only the stalled operation";

  // A blocking caller waits for the release.
  std::atomic<bool> answered{false};
  // The thread uses a fixed ID, so it does not touch the fixture's unsynchronised counter.
  std::thread blocked([&] {
    EXPECT_FALSE(camera.transact(Container{kGetStorageIDs, 99, {}}, {}).stalled);
    answered = true;
  });
  // Released only once it is held: a release before that would hold it for good.
  ASSERT_TRUE(hvEventually([&] { return camera.callersHeldInStall() == 1; }));
  EXPECT_FALSE(answered);
  camera.releaseStalls();
  // Joined before the last checks, so the thread's own expectation has run and nothing still
  // refers to the locals it captured.
  blocked.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(releases, 1);
}

TEST_F(HVSimCameraTest, GivenContentIsServedAsItIs) {
  open();
  std::vector<uint8_t> bytes(3000);
  // The values wrap at 256, for example 37 * 7 = 259 becomes 3, giving a pattern that would show a
  // shifted slice.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 7);
  const uint32_t h =
      camera.addObject(HVSimCamera::kRAMStorage, "GIVEN.ARW", HVSimData::ofBytes(bytes));
  EXPECT_EQ(camera.object(h)->size, bytes.size());
  EXPECT_EQ(run(kGetObject, {h}).dataIn->readAll(), bytes);
  // Offset 1000 and length 10 select bytes 1000 to 1009.
  const auto slice = run(kGetPartialObject, {h, 1000, 10}).dataIn->readAll();
  EXPECT_EQ(slice, std::vector<uint8_t>(bytes.begin() + 1000, bytes.begin() + 1010));
}

TEST_F(HVSimCameraTest, SonyLiveViewServesFreshJPEGFrames) {
  HVSimCamera::Config config;
  config.vendorExtensionID = kVendorSony;
  HVSimCamera sony(config);
  ASSERT_EQ(sony.transact(Container{kOpenSession, 1, {1}}, {}).response.code, kOK);
  const auto a = sony.transact(Container{kGetObject, 2, {kSonyLiveViewHandle}}, {});
  const auto b = sony.transact(Container{kGetObject, 3, {kSonyLiveViewHandle}}, {});
  int w = 0, h = 0;
  ASSERT_TRUE(HVSimJPEG::decodes(a.dataIn->readAll(), &w, &h));
  EXPECT_EQ(w, config.liveViewWidth);
  EXPECT_EQ(h, config.liveViewHeight);
  // Each request yields a new frame, while reading the same answer's data again does not count as
  // another frame below.
  EXPECT_NE(a.dataIn->readAll(), b.dataIn->readAll());
  EXPECT_EQ(sony.liveViewFramesServed(), 2u);
}

TEST_F(HVSimCameraTest, LargeCapturesKeepDerivedContent) {
  HVSimCamera::Config config;
  config.captureSize = 50ull << 20;
  HVSimCamera big(config);
  ASSERT_EQ(big.transact(Container{kOpenSession, 1, {1}}, {}).response.code, kOK);
  const auto r = big.transact(Container{kInitiateCapture, 2, {0, 0}}, {});
  const auto captured = big.object(r.events.at(0).params.at(0));
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->size, 50ull << 20);
  // The size is known without the bytes: content stays empty and the picture is served from
  // derived bytes, unlike the small capture above that holds a real JPEG.
  EXPECT_FALSE(captured->content) << "no 50 MiB held in memory";
}

TEST_F(HVSimCameraTest, AReleaseOnTheCameraAnnouncesTheFolderThePictureAndTheEnd) {
  HVSimCamera ram(HVSimCamera::fujifilmKind());
  std::vector<Container> events;
  std::mutex m;
  ram.setEventSink([&](const Container &e) {
    std::lock_guard lock(m);
    events.push_back(e);
  });
  // No session is open here, and the shutter still works, because the release happens on the
  // camera itself and reports through the sink.
  const uint32_t h = ram.releaseShutter();
  ASSERT_NE(h, 0u);
  const auto picture = ram.object(h);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->storageID, HVSimCamera::kRAMStorage);
  std::lock_guard lock(m);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].code, kObjectAdded);
  EXPECT_EQ(events[0].params.at(0), picture->parent) << "the new folder first";
  EXPECT_EQ(events[1].code, kObjectAdded);
  EXPECT_EQ(events[1].params.at(0), h);
  EXPECT_EQ(events[2].code, kCaptureComplete);
}

TEST_F(HVSimCameraTest, TheStreamServesFramesOnlyWhileEnabledAndEndsWithTheOpenCapture) {
  HVSimCamera::Config config;
  config.streamLiveView = true;
  config.liveViewFPS = 0;
  HVSimCamera streaming(config);
  // Hides the fixture's run so that the same calls reach this camera instead, while sharing the
  // counter. The fixture's open() would still address the other camera, so the session is opened
  // by hand below.
  auto run = [&](uint16_t code, std::vector<uint32_t> params = {},
                 std::vector<uint8_t> dataOut = {}) {
    return streaming.transact(Container{code, ++tid, std::move(params)}, dataOut);
  };
  ASSERT_EQ(run(kOpenSession, {1}).response.code, kOK);
  EXPECT_EQ(run(kGetStream).response.code, kAccessDenied) << "not enabled yet";
  // The value is a 32-bit little-endian 1; the property doubles as the switch that allows stream
  // requests.
  ASSERT_EQ(run(kSetDevicePropValue, {kEnabledStreams}, {1, 0, 0, 0}).response.code, kOK);
  const auto a = run(kGetStream), b = run(kGetStream);
  ASSERT_EQ(a.response.code, kOK);
  EXPECT_TRUE(HVSimJPEG::decodes(a.dataIn->readAll()));
  EXPECT_NE(a.dataIn->readAll(), b.dataIn->readAll());
  EXPECT_EQ(run(kTerminateOpenCapture, {0}).response.code, kOK);
  // Ending the open capture also clears the property, so a client must enable the stream again
  // before asking for frames.
  EXPECT_EQ(streaming.propertyValue(kEnabledStreams), HVSimCamera::Value{int64_t{0}});
  // With nothing left to end, a second request is an error and not a silent success.
  EXPECT_EQ(run(kTerminateOpenCapture, {0}).response.code, kInvalidParameter);
}

}  // namespace
