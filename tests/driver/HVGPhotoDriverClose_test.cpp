// What a close leaves behind, against the simulated camera on the controlled clock:
// a camera opened again starts from nothing of the session before, whatever that
// session still had waiting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simulator/HVSimPTP.h"
#include "tests/driver/HVDriverLiveSession.h"
#include "tests/driver/HVGPhotoDriverSettingsProbe.h"

using namespace std::chrono_literals;
using testing::EndsWith;
using testing::SizeIs;

namespace {

using namespace HVDriverLiveTest;
using HVE2E::TempFile;
using Case = HVTetherEvent::Case;

// Writes a value of the property other than its current one: the write queues the
// re-read of its widget, for the reason "after writing <widget>".
void writeAnother(Session &session, HVTetherPropertyID id) {
  session.run([&] {
    for (const HVTetherPropertyDescriptor &property : session.driver->properties()) {
      if (property.id != id) continue;
      ASSERT_TRUE(property.writable);
      ASSERT_GE(property.choices.size(), 2u);
      const HVTetherPropertyValue &value = property.choices.front() == property.current
                                               ? property.choices.back()
                                               : property.choices.front();
      session.driver->setProperty(id, value);
      return;
    }
    FAIL() << "not mapped";
  });
}

// A Fujifilm camera (by its USB vendor) with live view: its RAM deletes wait 1.2 s in
// a queue. The first session is closed with a RAM delete queued, live view started,
// single re-reads waiting and an autofocus drive; none of that reaches the second.
TEST(HVGPhotoDriverClose, ASecondOpenStartsFromNothingTheFirstSessionLeft) {
  HVSimCamera::Config config;
  config.vendorExtensionID = HVSimPTP::kVendorSony;
  Session session(config, kFujifilmVendor);
  const std::uint32_t object = session.camera->addObject(HVSimCamera::kRAMStorage, "K.JPG", 4096);
  session.open();
  session.settle();  // the recovery scan offers K.JPG
  TempFile destination;
  session.run([&] {
    session.driver->download(std::string(kRAMFolder) + "/K.JPG", destination.fd(), false);
  });
  ASSERT_EQ(destination.size(), 4096u);
  session.run([&] { session.driver->startLiveView(HVTetherLiveViewOptions(10, 1024)); });
  writeAnother(session, HVTetherPropertyID::iso);
  session.run([&] {
    HVGPhotoDriverSettingsProbe::setAutofocusWidget(*session.driver, "exposurecompensation");
  });
  session.run([&] { session.driver->close(); });

  // Autofocus asks for the drive of an open camera: with none open, there is none.
  try {
    session.run([&] { session.driver->autofocus(HVTetherAFRequest::halfPress()); });
    ADD_FAILURE() << "no error";
  } catch (const HVTetherError &error) {
    EXPECT_EQ(error.code, HVTetherError::Code::notSupported);
    EXPECT_EQ(error.message, "libgphoto2 exposes no autofocus drive for this camera.");
  }

  LogCapture log;
  session.open();
  session.settle();
  session.sink->events.clear();
  writeAnother(session, HVTetherPropertyID::whiteBalance);
  session.advance(3s);
  EXPECT_TRUE(session.camera->object(object))
      << "the first session's delete does not run in the second";
  const auto reads = log.containing("single widgets");
  ASSERT_THAT(reads, SizeIs(1));
  EXPECT_THAT(reads[0], EndsWith(" — after writing whitebalance"))
      << "the first session's reads and their reason are gone";
  session.run([&] { session.driver->stopLiveView(); });
  EXPECT_TRUE(session.sink->of(Case::liveViewStopped).empty()) << "no live view to stop";
  EXPECT_TRUE(session.sink->frames.empty());
}

}  // namespace
