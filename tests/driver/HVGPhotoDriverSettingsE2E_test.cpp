// Settings through real libgphoto2 and the simulated camera: every mapped property is
// written and read back, refusals come back as the client's errors, and single
// re-reads run on their schedule of the controlled clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "kit/model/HVTetherPropertyCatalog.h"
#include "tests/driver/HVDriverSimSession.h"
#include "tests/driver/HVGPhotoDriverSettingsProbe.h"

using namespace std::chrono_literals;
using testing::HasSubstr;
using ID = HVTetherPropertyID;
using V = HVTetherPropertyValue;

namespace {

using Probe = HVGPhotoDriverSettingsProbe;
using namespace HVDriverTest;

std::optional<HVTetherPropertyDescriptor> find(const std::vector<HVTetherPropertyDescriptor> &all,
                                               ID id) {
  for (const auto &d : all) {
    if (d.id == id) return d;
  }
  return std::nullopt;
}

std::optional<V> current(Session &session, ID id) {
  const auto d = find(session.on([&] { return session.driver->properties(); }), id);
  return d ? d->current : std::nullopt;
}

bool readsPending(Session &session) {
  return session.on([&] { return Probe::due(*session.driver).has_value(); });
}

TEST(HVGPhotoDriverSettingsE2E, EveryWritablePropertyIsWrittenAndReadBackFromTheCamera) {
  Session session;
  session.open();
  const auto before = session.on([&] { return session.driver->properties(); });
  for (ID id : {ID::shutterSpeed, ID::aperture, ID::iso, ID::whiteBalance, ID::exposureCompensation,
                ID::exposureMode, ID::meteringMode, ID::focusMode, ID::driveMode, ID::imageQuality,
                ID::imageSize, ID::batteryLevel}) {
    EXPECT_TRUE(find(before, id)) << HVTetherPropertyCatalog::entry(id).title << " not mapped";
  }
  const auto battery = find(before, ID::batteryLevel);
  ASSERT_TRUE(battery);
  EXPECT_FALSE(battery->writable);
  EXPECT_EQ(battery->current, V::integer(50));

  int written = 0;
  for (const auto &property : before) {
    if (!property.writable) continue;
    SCOPED_TRACE(HVTetherPropertyCatalog::entry(property.id).title);
    ASSERT_GE(property.choices.size(), 2u);
    const V wanted = property.choices.back() == property.current ? property.choices.front()
                                                                 : property.choices.back();
    session.sink->clear();
    session.on([&] { session.driver->setProperty(property.id, wanted); });
    ++written;
    // At once from the written text, with a "properties" event...
    EXPECT_EQ(current(session, property.id), wanted);
    EXPECT_EQ(countOf(*session.sink, HVTetherEvent::Case::properties), 1u);
    // ...and again from the camera once the queued re-read ran.
    ASSERT_TRUE(session.pumpUntil([&] { return !readsPending(session); }));
    EXPECT_EQ(current(session, property.id), wanted);
  }
  EXPECT_GE(written, 10);
}

TEST(HVGPhotoDriverSettingsE2E, RefusalsComeBackAsTheClientsErrors) {
  Session session;
  const HVTetherError closed =
      session.failure([&] { session.driver->setProperty(ID::iso, V::integer(200)); });
  EXPECT_EQ(closed.code, HVTetherError::Code::disconnected);
  EXPECT_EQ(closed.message, "No camera is open.");

  session.open();
  const HVTetherError unmapped =
      session.failure([&] { session.driver->setProperty(ID::colorTemperature, V::integer(5500)); });
  EXPECT_EQ(unmapped.code, HVTetherError::Code::notSupported);
  EXPECT_EQ(unmapped.message, "The camera exposes no Color Temperature through libgphoto2.");

  const HVTetherError notOffered =
      session.failure([&] { session.driver->setProperty(ID::iso, V::integer(25600)); });
  EXPECT_EQ(notOffered.code, HVTetherError::Code::invalidValue);
  EXPECT_EQ(notOffered.message,
            "The camera does not offer ISO 25600 for ISO now (it offers: ISO 100, ISO 200, ISO "
            "400, ISO 800, ISO 1600, ISO 3200).");

  // The camera itself refuses the write: libgphoto2's failure reaches the client and
  // the cached value stays.
  HVSimCamera::Faults faults;
  faults.refuseSet[HVSimPTP::kExposureIndex] = HVSimPTP::kAccessDenied;
  session.camera->setFaults(faults);
  const auto iso = current(session, ID::iso);
  const HVTetherError refused =
      session.failure([&] { session.driver->setProperty(ID::iso, V::integer(1600)); });
  EXPECT_NE(refused.code, HVTetherError::Code::invalidValue);
  EXPECT_THAT(refused.message, HasSubstr("iso"));
  EXPECT_EQ(current(session, ID::iso), iso);
  EXPECT_FALSE(readsPending(session)) << "a refused write queues no re-read";
  EXPECT_EQ(session.camera->propertyValue(HVSimPTP::kExposureIndex),
            (std::optional<std::variant<int64_t, std::string>>(int64_t{400})));
}

// An aperture the camera describes as a range (f/2.8 to f/22 in steps of 0.1)
// becomes a range widget whose steps are the choices.
TEST(HVGPhotoDriverSettingsE2E, ARangeWidgetOffersItsStepsAndTakesAWrite) {
  HVSimCamera::Config config;
  HVSimCamera::PropertyDefinition aperture;
  aperture.code = HVSimPTP::kFNumber;
  aperture.value = int64_t{400};
  aperture.min = 280;
  aperture.max = 2200;
  aperture.step = 10;
  config.properties.push_back(aperture);
  Session session(config);
  session.open();
  const auto property =
      find(session.on([&] { return session.driver->properties(); }), ID::aperture);
  ASSERT_TRUE(property);
  ASSERT_TRUE(property->writable);
  EXPECT_EQ(property->choices.size(), 193u);
  // libgphoto2 hands the bounds as floats: the steps carry their float noise.
  EXPECT_NEAR(*property->choices.front().number(), 2.8, 1e-6);
  EXPECT_NEAR(*property->choices.back().number(), 22, 1e-4);
  EXPECT_EQ(property->current, V::decimal(4));

  session.on([&] { session.driver->setProperty(ID::aperture, V::integer(8)); });
  ASSERT_TRUE(session.pumpUntil([&] { return !readsPending(session); }));
  EXPECT_EQ(current(session, ID::aperture), V::decimal(8));
  EXPECT_EQ(session.camera->propertyValue(HVSimPTP::kFNumber),
            (std::optional<std::variant<int64_t, std::string>>(int64_t{800})));
}

TEST(HVGPhotoDriverSettingsE2E, APropertiesRequestAnswersFromTheCache) {
  Session session;
  session.open();
  const uint64_t served = session.camera->transactionsServed();
  const auto properties = session.on([&] { return session.driver->properties(); });
  EXPECT_FALSE(properties.empty());
  EXPECT_EQ(session.camera->transactionsServed(), served);
}

// The re-read schedule on the controlled clock: never sooner than 1 s after any read,
// 1.5 s after a shot, 0.3 s after a camera event text naming a mapped widget.
TEST(HVGPhotoDriverSettingsE2E, SingleReadsFollowTheirTimingRules) {
  Session session;
  session.open();
  const auto lastRead = [&] {
    return *session.on([&] { return Probe::lastAnyRead(*session.driver); });
  };
  const auto due = [&] { return session.on([&] { return Probe::due(*session.driver); }); };

  // A write right after the open's whole read waits out the one-second floor.
  const HVInstant opened = lastRead();
  session.on([&] { session.driver->setProperty(ID::iso, V::integer(800)); });
  EXPECT_EQ(due(), opened + 1s);
  EXPECT_EQ(session.on([&] { return Probe::pending(*session.driver); }),
            (std::set<std::string>{"exposurecompensation", "f-number", "iso", "shutterspeed",
                                   "whitebalance"}));
  ASSERT_TRUE(session.pumpUntil([&] { return !due(); }));
  EXPECT_EQ(lastRead(), opened + 1s) << "the batch ran at its due instant";

  // A shot well after that read: 1.5 s.
  session.queue->advanceBy(3s);
  const HVInstant shot = session.queue->now();
  session.on([&] { session.driver->capture(false, std::nullopt); });
  EXPECT_EQ(due(), shot + 1500ms);
  ASSERT_TRUE(session.pumpUntil([&] { return !due(); }));
  EXPECT_EQ(lastRead(), shot + 1500ms);

  // The camera's dial, right after a read: the event's 0.3 s yields to the floor.
  const HVInstant afterShot = lastRead();
  ASSERT_TRUE(session.camera->turnDial(HVSimPTP::kExposureIndex, int64_t{200}));
  ASSERT_TRUE(session.pumpUntil([&] { return due().has_value(); }));
  EXPECT_EQ(session.on([&] { return Probe::pending(*session.driver); }),
            (std::set<std::string>{"iso"}));
  EXPECT_EQ(due(), std::max(session.queue->now() + 300ms, afterShot + 1s));
  ASSERT_TRUE(session.pumpUntil([&] { return !due(); }));
  EXPECT_EQ(current(session, ID::iso), V::integer(200));

  // And with the last read long past: 0.3 s after the event.
  session.queue->advanceBy(5s);
  session.sink->clear();
  ASSERT_TRUE(session.camera->turnDial(HVSimPTP::kExposureIndex, int64_t{3200}));
  ASSERT_TRUE(session.pumpUntil([&] { return due().has_value(); }));
  EXPECT_EQ(due(), session.queue->now() + 300ms);
  ASSERT_TRUE(session.pumpUntil([&] { return !due(); }));
  EXPECT_EQ(current(session, ID::iso), V::integer(3200));
  EXPECT_EQ(countOf(*session.sink, HVTetherEvent::Case::properties), 1u);
}

}  // namespace
