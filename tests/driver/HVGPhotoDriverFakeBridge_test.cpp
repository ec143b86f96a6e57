// The driver against camera answers that no simulated camera gives, played by a
// scripted bridge on the controlled clock: an open that fails after the port opened,
// a search for a lost shot's file whose listing stays busy, the echo of a queued
// camera-RAM delete, and the pump's one timer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "tests/driver/HVDriverFakeBridge.h"
#include "tests/e2e/HVE2ESupport.h"

using namespace std::chrono_literals;

namespace {

using HVDriverFake::Answer;
using HVDriverFake::FakeSession;

constexpr const char *kFakeCardStore = "/store_00010001";
constexpr const char *kFakeRAMStore = "/store_00020001";

HVBridgeDictionary fakeStorage(const char *base, std::int64_t type) {
  return HVBridgeDictionary{{HVBridgeKey::base, base}, {HVBridgeKey::type, type}};
}

// Whatever step after the port opened fails, the open fails and the camera is closed
// again: no session stays open behind a failed open.
TEST(HVGPhotoDriverFakeBridge, AnOpenThatFailsAfterThePortOpenedLeavesNoCameraOpen) {
  for (const char *step : {"summary", "storageInfo", "readConfig"}) {
    SCOPED_TRACE(step);
    FakeSession session;
    session.bridge->script(step, {Answer::thrown()});
    const std::optional<HVTetherError> failed = session.open();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(session.bridge->count("openModel"), 1u);
    EXPECT_FALSE(session.bridge->isOpen());
    EXPECT_FALSE(session.isOpen());
    EXPECT_EQ(session.sink->count(HVTetherEvent::Case::opened), 0u);
  }
}

// A shot whose file's report was dropped is searched for in a new session; a listing
// the camera keeps refusing as Busy is searched again a second later, ten searches in
// all, then given up.
TEST(HVGPhotoDriverFakeBridge, TheSearchForALostShotEndsAfterTenSearches) {
  FakeSession session;
  session.bridge->storages = {fakeStorage(kFakeCardStore, 4)};
  session.bridge->files[kFakeCardStore] = {"OLD_0001.JPG"};
  ASSERT_FALSE(session.open());
  // The capture learns the card's folder, then every listing of it answers Busy.
  session.bridge->script("files", {Answer::ok()});
  session.bridge->failing["files"] = HVDriverFake::kBusy;
  session.bridge->script("triggerAndAwaitFile", {Answer::ok()});  // neither folder nor name
  ASSERT_FALSE(session.run([&] { session.driver->capture(false, std::nullopt); }));
  EXPECT_EQ(session.sink->count(HVTetherEvent::Case::captureFinished), 1u);
  EXPECT_EQ(session.bridge->count("restartSession"), 1u);

  session.queue->advanceBy(60s);
  EXPECT_EQ(session.bridge->count("restartSession"), 10u);
  EXPECT_EQ(session.bridge->count("files"), 11u) << "the learning listing and one per search";
  EXPECT_EQ(session.sink->count(HVTetherEvent::Case::fileAdded), 0u);
  EXPECT_TRUE(session.isOpen()) << "a search given up does not end the session";
}

// A Fujifilm camera may echo a delete of its RAM as a new file. A delete that waited
// in the queue is remembered as done like any other, so its echo is no new file, even
// once the file's announcement is too old to tell.
TEST(HVGPhotoDriverFakeBridge, TheEchoOfAQueuedRAMDeleteIsNotAnnounced) {
  FakeSession session(0x04CB);
  const std::string folder = std::string(kFakeRAMStore) + "/DCIM";
  const std::string handle = folder + "/DSCF0001.JPG";
  session.bridge->storages = {fakeStorage(kFakeRAMStore, 3)};
  session.bridge->folders[kFakeRAMStore] = {"DCIM"};
  session.bridge->files[folder] = {"DSCF0001.JPG"};
  ASSERT_FALSE(session.open());
  session.queue->runUntilIdle();  // the recovery scan announces the waiting file
  ASSERT_EQ(session.sink->count(HVTetherEvent::Case::fileAdded), 1u);
  session.queue->advanceBy(61s);

  // A file: the destination of a download from camera RAM is flushed before the delete.
  HVE2E::TempFile destination;
  ASSERT_FALSE(session.run([&] { session.driver->download(handle, destination.fd(), false); }));
  EXPECT_EQ(session.bridge->count("deleteFile"), 0u) << "held after the download";
  session.queue->advanceBy(2s);
  ASSERT_EQ(session.bridge->count("deleteFile"), 1u);

  session.bridge->script("waitForEvent",
                         {Answer::event(HVBridgeEventType::fileAdded, folder, "DSCF0001.JPG")});
  session.queue->advanceBy(2s);
  EXPECT_EQ(session.bridge->count("waitForEvent"), 1u);
  EXPECT_EQ(session.sink->count(HVTetherEvent::Case::fileAdded), 1u);
}

// A store mislabelled as RAM may hold a whole card: the recovery scan lists 32
// folders at most (the store, DCIM and 30 of its subfolders, in the camera's order),
// however many the camera names.
TEST(HVGPhotoDriverFakeBridge, TheRecoveryScanListsAtMostThirtyTwoFolders) {
  FakeSession session(0x04CB);
  const std::string dcim = std::string(kFakeRAMStore) + "/DCIM";
  session.bridge->storages = {fakeStorage(kFakeRAMStore, 3)};
  session.bridge->folders[kFakeRAMStore] = {"DCIM"};
  for (int i = 100; i < 200; ++i) {
    const std::string name = std::to_string(i) + "HVSIM";
    session.bridge->folders[dcim].push_back(name);
    session.bridge->files[dcim + "/" + name] = {"DSCF0001.JPG"};
  }
  ASSERT_FALSE(session.open());
  session.queue->runUntilIdle();  // the recovery scan
  EXPECT_EQ(session.bridge->count("files"), 32u);
  EXPECT_LE(session.bridge->count("folders"), 32u);
  std::vector<std::string> added;
  for (const HVTetherEvent &event : session.sink->events) {
    if (const auto *file = event.as<HVTetherEvent::FileAdded>()) added.push_back(file->file.handle);
  }
  ASSERT_EQ(added.size(), 30u);
  EXPECT_EQ(added.front(), dcim + "/100HVSIM/DSCF0001.JPG");
  EXPECT_EQ(added.back(), dcim + "/129HVSIM/DSCF0001.JPG");
}

// A camera lost in the middle of a pump step ends the session once: the client hears
// of it once, and nothing more is asked of the camera, by that step or by a later one.
// Each case loses it in another part of the step, which must not go on with the state
// of the session it ended.
TEST(HVGPhotoDriverFakeBridge, ACameraLostInAPumpStepEndsTheSessionOnce) {
  constexpr std::int64_t kIOError = -7;
  const std::string ramFolder = std::string(kFakeRAMStore) + "/DCIM";
  const std::string cardFolder = std::string(kFakeCardStore) + "/DCIM";
  struct Case {
    const char *name;
    std::optional<std::int64_t> usbVendor;
    // Opens the camera and leads it to the step that loses it.
    std::function<void(FakeSession &)> lose;
  };
  const Case cases[] = {
      {"an event wait", std::nullopt,
       [&](FakeSession &session) {
         ASSERT_FALSE(session.open());
         session.bridge->script("waitForEvent", {Answer::failure(kIOError)});
         session.queue->advanceBy(1s);
       }},
      {"a queued camera-RAM delete", 0x04CB,
       [&](FakeSession &session) {
         session.bridge->storages = {fakeStorage(kFakeRAMStore, 3)};
         session.bridge->folders[kFakeRAMStore] = {"DCIM"};
         session.bridge->files[ramFolder] = {"DSCF0001.JPG"};
         ASSERT_FALSE(session.open());
         session.queue->runUntilIdle();  // the recovery scan announces the waiting file
         HVE2E::TempFile destination;
         ASSERT_FALSE(session.run([&] {
           session.driver->download(ramFolder + "/DSCF0001.JPG", destination.fd(), false);
         }));
         session.bridge->script("deleteFile", {Answer::failure(kIOError)});
         session.queue->advanceBy(2s);  // past the hold after the download
       }},
      {"the new session of a search for a lost shot", std::nullopt,
       [&](FakeSession &session) {
         ASSERT_FALSE(session.open());
         // A file the camera reports makes its folder known; the next file's report
         // is lost, and the search for it finds no new session.
         session.bridge->script("waitForEvent",
                                {Answer::event(HVBridgeEventType::fileAdded, cardFolder, "A.JPG")});
         session.queue->advanceBy(1s);
         ASSERT_EQ(session.sink->count(HVTetherEvent::Case::fileAdded), 1u);
         session.bridge->droppedReport = true;
         session.bridge->script("restartSession", {Answer::failure(kIOError)});
         session.queue->advanceBy(2s);
         ASSERT_EQ(session.bridge->count("restartSession"), 1u);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession session(c.usbVendor);
    c.lose(session);
    EXPECT_FALSE(session.isOpen());
    EXPECT_EQ(session.sink->count(HVTetherEvent::Case::disconnected), 1u);
    ASSERT_FALSE(session.bridge->calls.empty());
    EXPECT_EQ(session.bridge->calls.back(), "close");
    const std::size_t calls = session.bridge->calls.size();
    session.queue->advanceBy(10s);
    EXPECT_EQ(session.bridge->calls.size(), calls) << "a step after the end";
    EXPECT_EQ(session.sink->count(HVTetherEvent::Case::disconnected), 1u);
  }
}

// A pump step wanted sooner than the pending one replaces it, and the replaced timer
// does nothing when it comes due: one timer stays pending. A step wanted no sooner
// arms no second timer.
TEST(HVGPhotoDriverFakeBridge, OnePumpTimerIsPendingAfterAReschedule) {
  FakeSession session;
  session.bridge->abilities.set(HVBridgeKey::triggerCapture, true);
  ASSERT_FALSE(session.open());
  session.queue->runUntilIdle();
  ASSERT_EQ(session.queue->pendingCount(), 1u);
  const auto generation = [&] {
    std::uint64_t value = 0;
    session.queue->sync([&] { value = session.driver->pumpGenerationForTesting(); });
    return value;
  };
  const auto shoot = [&] { session.driver->capture(false, std::nullopt); };
  const std::uint64_t idle = generation();
  // A shot wants the quicker poll at once.
  ASSERT_FALSE(session.run(shoot));
  EXPECT_EQ(generation(), idle + 1);
  EXPECT_EQ(session.queue->pendingCount(), 2u) << "the replaced timer has not come due yet";
  // A second shot at the same instant wants no sooner step.
  ASSERT_FALSE(session.run(shoot));
  EXPECT_EQ(generation(), idle + 1);
  for (int step = 0; step < 10; ++step) {
    session.queue->advanceBy(1s);
    EXPECT_EQ(session.queue->pendingCount(), 1u) << "after " << step + 1 << " s";
  }
}

}  // namespace

namespace {

// A camera held by a driver whose client has gone (a client program that just ended)
// is the next client's once that driver's close has run: the next open waits for the
// close rather than answering busy. A holder whose client is still there is refused
// at once.
TEST(HVGPhotoDriverFakeBridge, AnOpenWaitsOnlyForTheCloseOfAHolderWhoseClientHasGone) {
  FakeSession holder;
  FakeSession next;
  ASSERT_FALSE(holder.open());
  const std::optional<HVTetherError> refused = next.open();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->code, HVTetherError::Code::busy);

  holder.driver->clientGone();
  std::optional<HVTetherError> failed = refused;
  std::thread opening([&] { failed = next.open(); });
  holder.queue->sync([&] { holder.driver->close(); });
  opening.join();
  EXPECT_FALSE(failed.has_value()) << failed->message;
  EXPECT_TRUE(next.isOpen());
}

}  // namespace
