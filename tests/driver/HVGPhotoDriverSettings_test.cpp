// The settings rules without a camera: how widget rows map to tether properties,
// which widget text a write picks, when single re-reads are due, and how camera
// event texts queue them (on a driver whose queue runs on a controlled clock).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access/HVBridgeKeys.h"
#include "driver/HVGPhotoDriver.h"
#include "platform/HVLog.h"
#include "platform/HVManualQueue.h"
#include "tests/driver/HVGPhotoDriverSettingsProbe.h"
#include "tests/e2e/HVE2ESupport.h"

using V = HVTetherPropertyValue;
using ID = HVTetherPropertyID;
using namespace std::chrono_literals;

namespace {

using Probe = HVGPhotoDriverSettingsProbe;

// Keeps the given order and any repeats, so a case can hand the mapping duplicate choices and
// check that the mapping itself drops them.
HVBridgeList texts(std::initializer_list<const char *> items) {
  HVBridgeList list;
  for (const char *item : items)
    list.emplace_back(item);
  return list;
}

// The choices key is set even for an empty list, while the value key is left out when no value is
// given; that is how a case describes a widget with no current value. The type can be overridden
// to describe a toggle or a menu with the same layout.
HVBridgeDictionary radio(const char *name, std::initializer_list<const char *> choices,
                         std::optional<const char *> value = std::nullopt,
                         const char *type = HVBridgeWidgetType::radio) {
  HVBridgeDictionary row{{HVBridgeKey::name, name}, {HVBridgeKey::type, type}};
  row.set(HVBridgeKey::choices, texts(choices));
  if (value) row.set(HVBridgeKey::value, *value);
  return row;
}

// Bounds and step are stored as numbers but the current value as text. The row has no choices key,
// so any choice texts the mapping reports for it must have been worked out from min, max and step.
HVBridgeDictionary range(const char *name, double min, double max, double step,
                         std::optional<const char *> value = std::nullopt) {
  HVBridgeDictionary row{{HVBridgeKey::name, name},
                         {HVBridgeKey::type, HVBridgeWidgetType::range},
                         {HVBridgeKey::min, min},
                         {HVBridgeKey::max, max},
                         {HVBridgeKey::step, step}};
  if (value) row.set(HVBridgeKey::value, *value);
  return row;
}

// The pointer reaches into the given result, so keep that result in a named variable for as long
// as the pointer is used. Null means the property was not mapped.
const HVTetherPropertyDescriptor *descriptor(const Probe::Mapped &mapped, ID id) {
  for (const auto &d : mapped.properties) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// Mappings are a list of id and mapping pairs, searched in order. As with descriptor(), the
// pointer lives only as long as the mapped result, and is null when the id has no widget.
const HVGPhotoDriver::Mapping *mapping(const Probe::Mapped &mapped, ID id) {
  for (const auto &[key, m] : mapped.mappings) {
    if (key == id) return &m;
  }
  return nullptr;
}

// Takes the second half of each pair, the text written to the widget; the first half is the
// property value a client sees.
std::vector<std::string> raws(const HVGPhotoDriver::Mapping &m) {
  std::vector<std::string> out;
  for (const auto &pair : m.pairs)
    out.push_back(pair.second);
  return out;
}

TEST(HVGPhotoDriverMapping, ChoosesTheFirstRowOfANameAndTheFirstCandidateWidgetPresent) {
  // The first three rows have no usable text name and must be skipped without disturbing the rest.
  // The second "iso" row differs in both choices and value, so a mapping that let a later row win
  // would show 6400.
  const std::vector<HVBridgeDictionary> rows = {
      {},
      {{HVBridgeKey::name, 7}, {HVBridgeKey::type, "radio"}},  // a name that is no text
      {{HVBridgeKey::type, "radio"}},                          // no name at all
      radio("iso", {"100", "200"}, "200"),
      radio("iso", {"6400"}, "6400"),
      // Nikon tries "f-number" before "aperture": only the second is here.
      radio("aperture", {"f/2.8", "f/4"}, "f/4"),
      radio("shutterspeed2", {"1/250", "1/125"}, "1/125"),
      radio("shutterspeed", {"1/60"}, "1/60"),
  };
  const auto mapped = Probe::map(rows, HVTetherBrand::nikon);
  EXPECT_EQ(mapped.names,
            (std::set<std::string>{"iso", "aperture", "shutterspeed2", "shutterspeed"}));

  // This order differs from the rows, where iso comes first: the properties follow the driver's
  // own order, not that of the widget rows. Properties and mappings must also run in step, index
  // by index.
  const std::vector<ID> ids = {ID::shutterSpeed, ID::aperture, ID::iso};
  ASSERT_EQ(mapped.properties.size(), ids.size()) << "properties without a row are left out";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(mapped.properties[i].id, ids[i]);
    EXPECT_EQ(mapped.mappings[i].first, ids[i]);
  }
  EXPECT_EQ(mapping(mapped, ID::shutterSpeed)->widget, "shutterspeed2");
  EXPECT_EQ(mapping(mapped, ID::aperture)->widget, "aperture");
  const auto *iso = descriptor(mapped, ID::iso);
  EXPECT_EQ(iso->current, V::integer(200));
  EXPECT_EQ(iso->choices, (std::vector<V>{V::integer(100), V::integer(200)}));
  EXPECT_TRUE(iso->writable);
  // The "f/" prefix is dropped to give the number 4, whereas a shutter time stays a fraction, so
  // 1/125 is compared exactly and not as a rounded decimal.
  EXPECT_EQ(descriptor(mapped, ID::aperture)->current, V::decimal(4));
  EXPECT_EQ(descriptor(mapped, ID::shutterSpeed)->current, V::rational(1, 125));
}

TEST(HVGPhotoDriverMapping, BuildsPairsAndCurrentValuesRowByRow) {
  // Texts and choices are expected separately because they can differ: a widget that cannot be
  // written keeps its pairs in the mapping, yet its descriptor offers no choices.
  struct Case {
    const char *what;
    ID id;
    HVBridgeDictionary row;
    std::vector<std::string> raws;
    std::vector<V> choices;  // empty when not writable
    std::optional<V> current;
  };
  HVBridgeDictionary readOnly = radio("whitebalance", {"Auto", "Daylight"}, "Daylight");
  readOnly.set(HVBridgeKey::readonly, true);
  HVBridgeDictionary battery{{HVBridgeKey::name, "batterylevel"},
                             {HVBridgeKey::type, HVBridgeWidgetType::text},
                             {HVBridgeKey::value, "80%"}};
  HVBridgeDictionary untyped{{HVBridgeKey::name, "focusmode"}};
  untyped.set(HVBridgeKey::choices, texts({"AF-S", "MF"}));
  // The second element is a number, not a text. One such element is enough to discard the whole
  // list, so even "AF-S" is not offered.
  HVBridgeDictionary mixedChoices{{HVBridgeKey::name, "focusmode"}, {HVBridgeKey::type, "menu"}};
  mixedChoices.set(HVBridgeKey::choices, HVBridgeList{HVBridgeValue("AF-S"), HVBridgeValue(3)});

  // In the first case five texts shrink to three pairs: "ISO 100" parses to 100, which "100"
  // already holds, and the second "200" is a repeat. The current text "ISO 100" still reads as
  // 100. For ranges the pair count is steps plus one: 0 to 10 by 0.5 is 20 steps and 21 texts.
  const Case cases[] = {
      {"a text repeated and two texts of one value give one pair with the first text",
       ID::iso,
       radio("iso", {"100", "ISO 100", "200", "200", "Auto"}, "ISO 100"),
       {"100", "200", "Auto"},
       {V::integer(100), V::integer(200), V::option("Auto")},
       V::integer(100)},
      {"a current text outside the choices is parsed",
       ID::iso,
       radio("iso", {"100"}, "12800"),
       {"100"},
       {V::integer(100)},
       V::integer(12800)},
      {"a current text that parses to nothing is its option",
       ID::exposureCompensation,
       radio("exposurecompensation", {"0", "1/3"}, "Auto"),
       {"0", "1/3"},
       {V::decimal(0), V::decimal(0.33)},
       V::option("Auto")},
      {"choices that parse to nothing become options",
       ID::exposureCompensation,
       radio("exposurecompensation", {"Off", "0"}),
       {"Off", "0"},
       {V::option("Off"), V::decimal(0)},
       std::nullopt},
      {"a read-only radio offers nothing and is not writable",
       ID::whiteBalance,
       readOnly,
       {"Auto", "Daylight"},
       {},
       V::option("Daylight")},
      {"a toggle with choices is not writable",
       ID::focusMode,
       radio("focusmode", {"On", "Off"}, "On", HVBridgeWidgetType::toggle),
       {"On", "Off"},
       {},
       V::option("On")},
      {"a row without a type is not writable",
       ID::focusMode,
       untyped,
       {"AF-S", "MF"},
       {},
       std::nullopt},
      {"choices not all texts count as none: the menu is not writable",
       ID::focusMode,
       mixedChoices,
       {},
       {},
       std::nullopt},
      {"a text widget gives its parsed value only",
       ID::batteryLevel,
       battery,
       {},
       {},
       V::integer(80)},
      {"a menu with no choices is not writable",
       ID::imageSize,
       radio("imagesize", {}, "L", "menu"),
       {},
       {},
       V::option("L")},
      {"a range of 0 to 10 by 0.5 gives 21 texts",
       ID::exposureCompensation,
       range("exposurecompensation", 0, 10, 0.5, "2.5"),
       {"0",   "0.5", "1",   "1.5", "2",   "2.5", "3",   "3.5", "4",   "4.5", "5",
        "5.5", "6",   "6.5", "7",   "7.5", "8",   "8.5", "9",   "9.5", "10"},
       {V::decimal(0),   V::decimal(0.5), V::decimal(1),   V::decimal(1.5), V::decimal(2),
        V::decimal(2.5), V::decimal(3),   V::decimal(3.5), V::decimal(4),   V::decimal(4.5),
        V::decimal(5),   V::decimal(5.5), V::decimal(6),   V::decimal(6.5), V::decimal(7),
        V::decimal(7.5), V::decimal(8),   V::decimal(8.5), V::decimal(9),   V::decimal(9.5),
        V::decimal(10)},
       V::decimal(2.5)},
      {"range values of large magnitude stay in plain digits",
       ID::shotsRemaining,
       range("availableshots", 0, 2000000, 1000000),
       {"0", "1000000", "2000000"},
       {V::integer(0), V::integer(1000000), V::integer(2000000)},
       std::nullopt},
      {"a negative range start whole number has no sign of zero",
       ID::batteryLevel,
       range("batterylevel", -1, 1, 1, "0"),
       {"-1", "0", "1"},
       {V::integer(-1), V::integer(0), V::integer(1)},
       V::integer(0)},
      {"a range with step 0 has no pairs",
       ID::batteryLevel,
       range("batterylevel", 0, 100, 0, "50"),
       {},
       {},
       V::integer(50)},
      {"a range of 201 steps has no pairs",
       ID::batteryLevel,
       range("batterylevel", 0, 201, 1),
       {},
       {},
       std::nullopt},
      {"a range whose bounds are reversed has no pairs",
       ID::batteryLevel,
       range("batterylevel", 10, 0, 1),
       {},
       {},
       std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto mapped = Probe::map({c.row}, HVTetherBrand::canon);
    const auto *m = mapping(mapped, c.id);
    const auto *d = descriptor(mapped, c.id);
    // Every row here must give both a mapping and a descriptor, even one with no choices or no
    // type; being unwritable does not remove a property. Stopping here also protects the
    // dereferences below.
    ASSERT_TRUE(m && d);
    EXPECT_EQ(m->widget, *c.row.text(HVBridgeKey::name));
    EXPECT_EQ(m->type, c.row.text(HVBridgeKey::type).value_or(""));
    EXPECT_EQ(d->current, c.current);
    EXPECT_EQ(raws(*m), c.raws);
    EXPECT_EQ(d->choices, c.choices);
    // Writable and having choices must go together in both directions: a client is never shown a
    // writable property with nothing to pick, nor choices for one it cannot set.
    EXPECT_EQ(d->writable, !c.choices.empty());
  }
  // Exactly 200 steps are still expanded; a step too small to move the value (1 on
  // 1e20) must not walk forever.
  const auto many = Probe::map({range("batterylevel", 0, 200, 1)}, HVTetherBrand::canon);
  // 200 steps of 1 from 0 include both ends, hence 201 pairs. Together with the refused range of 0
  // to 201 above, this pins the limit from both sides.
  EXPECT_EQ(mapping(many, ID::batteryLevel)->pairs.size(), 201u);
  const auto stuck = Probe::map({range("availableshots", 1e20, 1e20, 1)}, HVTetherBrand::canon);
  // Doubles near 1e20 lie 16384 apart, so adding 1 gives the same number back, and a loop waiting
  // to pass the maximum would not end. Since min equals max, the span is zero and a check of the
  // span alone does not catch it. Only an upper bound is asserted, because ending at all is what
  // matters.
  EXPECT_LE(mapping(stuck, ID::shotsRemaining)->pairs.size(), 202u);
}

// A client sees one widget both in the raw widget tree and as a tether property: the
// two must not offer different choices for the same row.
TEST(HVGPhotoDriverMapping, OffersTheChoicesTheWidgetTreeShowsForTheSameRow) {
  // The choices are held as a general value, not a list, so that one case can put a plain text
  // where a list is expected.
  struct Case {
    const char *what;
    HVBridgeValue choices;
  };
  const Case cases[] = {
      {"texts only", texts({"AF-S", "AF-C", "MF"})},
      {"one element that is no text", HVBridgeList{"AF-S", 3, "MF"}},
      {"only elements that are no texts", HVBridgeList{1, true}},
      {"an empty list", HVBridgeList{}},
      {"a text where the list belongs", HVBridgeValue("AF-S")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HVBridgeDictionary row{{HVBridgeKey::name, "focusmode"},
                           {HVBridgeKey::type, HVBridgeWidgetType::menu},
                           {HVBridgeKey::value, "AF-S"}};
    row.set(HVBridgeKey::choices, c.choices);
    const HVTetherWidgetInfo info = HVGPhotoDriver::widgetInfo(row);
    const auto mapped = Probe::map({row}, HVTetherBrand::canon);
    const auto *m = mapping(mapped, ID::focusMode);
    ASSERT_TRUE(m);
    // The widget tree can report choices as absent, while a mapping can only have an empty list,
    // so absent counts as empty here. The test demands agreement between the two paths and does
    // not itself say which texts a mixed list should give.
    EXPECT_EQ(raws(*m), info.choices.value_or(std::vector<std::string>{}));
  }
}

TEST(HVGPhotoDriverMapping, SaveTargetPairsEveryChoiceAndAddsBothToACardChoice) {
  struct Case {
    const char *what;
    std::initializer_list<const char *> choices;
    const char *value;
    std::vector<std::pair<V, std::string>> pairs;
    V current;
  };
  // A card choice alone yields two pairs with the same text, "camera" and "both". In the first
  // case the current text "Memory card" therefore matches two pairs and must be read as "camera",
  // the earlier one. When the camera has its own combined choice, as "card+sdram", that text
  // serves "both" and no extra pair is added.
  const Case cases[] = {
      {"RAM and card",
       {"Internal RAM", "Memory card"},
       "Memory card",
       {{V::option("host"), "Internal RAM"},
        {V::option("camera"), "Memory card"},
        {V::option("both"), "Memory card"}},
       V::option("camera")},
      {"a choice for both adds none",
       {"sdram", "card", "card+sdram"},
       "card+sdram",
       {{V::option("host"), "sdram"},
        {V::option("camera"), "card"},
        {V::option("both"), "card+sdram"}},
       V::option("both")},
      {"two RAM choices give host twice",
       {"Internal RAM", "sdram"},
       "sdram",
       {{V::option("host"), "Internal RAM"}, {V::option("host"), "sdram"}},
       V::option("host")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto mapped =
        Probe::map({radio("capturetarget", c.choices, c.value)}, HVTetherBrand::canon);
    const auto *m = mapping(mapped, ID::saveTarget);
    const auto *d = descriptor(mapped, ID::saveTarget);
    ASSERT_TRUE(m && d);
    EXPECT_EQ(m->pairs, c.pairs);
    EXPECT_EQ(d->current, c.current);
    ASSERT_TRUE(d->writable);
    ASSERT_EQ(d->choices.size(), c.pairs.size());
    // The choices mirror the pairs one for one, repeats included: two RAM texts give "host" twice.
    // This differs from the ISO case, where a second text for the same value is dropped.
    for (std::size_t i = 0; i < c.pairs.size(); ++i)
      EXPECT_EQ(d->choices[i], c.pairs[i].first);
  }
}

TEST(HVGPhotoDriverMapping, PicksTheWidgetTextOfARequestedValue) {
  // These mappings are built by hand as widget name, type and pairs, so the choice of text is
  // tested apart from the parsing of rows.
  const HVGPhotoDriver::Mapping shutter{"shutterspeed",
                                        "radio",
                                        {{V::rational(1, 250), "1/250"},
                                         {V::rational(1, 125), "1/125"},
                                         {V::option("Bulb"), "Bulb"}}};
  // Steps of 0.1 are close enough for several values to fall within the tolerance at once, which
  // forces the lookup to take the nearest and not the first that fits.
  const HVGPhotoDriver::Mapping dense{"f-number",
                                      "range",
                                      {{V::decimal(7.8), "7.8"},
                                       {V::decimal(7.9), "7.9"},
                                       {V::decimal(8), "8"},
                                       {V::decimal(8.1), "8.1"}}};
  const HVGPhotoDriver::Mapping readOnlyISO{"iso", "radio", {{V::integer(100), "100"}}};
  const HVGPhotoDriver::Mapping battery{"batterylevel", "text", {}};
  const HVGPhotoDriver::Mapping target{"capturetarget",
                                       "radio",
                                       {{V::option("host"), "Internal RAM"},
                                        {V::option("camera"), "Memory card"},
                                        {V::option("both"), "Memory card"}}};
  const HVGPhotoDriver::Mapping cardOnly{"capturetarget", "radio", {{V::option("camera"), "card"}}};
  const HVGPhotoDriver::Mapping ev{
      "exposurecompensation", "range", {{V::decimal(0), "0"}, {V::decimal(0.5), "0.5"}}};
  struct Case {
    const char *what;
    ID id;
    // A reference, so the mappings declared above must outlive the table; a temporary mapping
    // written inside a case would not be kept alive for the loop in every form of initialisation.
    const HVGPhotoDriver::Mapping &mapping;
    V value;
    std::string text;
  };
  // 0.00405 is 0.00005 away from 1/250 (0.004) and far from 1/125 (0.008), so it picks "1/250".
  // 7.95 lies midway between 7.9 and 8, and the earlier pair wins. A number with no near pair is
  // still written if the widget is a range: 7/4 becomes "1.75", and -2.25 passes although the
  // listed values run only from 0 to 0.5.
  const Case cases[] = {
      {"an equal value", ID::shutterSpeed, shutter, V::rational(1, 125), "1/125"},
      {"a value within the tolerance", ID::shutterSpeed, shutter, V::decimal(0.00405), "1/250"},
      {"the nearest of several values within the tolerance", ID::aperture, dense, V::integer(8),
       "8"},
      {"the first of equally near values", ID::aperture, dense, V::decimal(7.95), "7.9"},
      {"an option in another letter case", ID::shutterSpeed, shutter, V::option("BULB"), "Bulb"},
      {"a read-only widget is still written", ID::iso, readOnlyISO, V::integer(100), "100"},
      {"save target both", ID::saveTarget, target, V::option("both"), "Memory card"},
      {"save target camera", ID::saveTarget, target, V::option("camera"), "Memory card"},
      {"save target host", ID::saveTarget, target, V::option("host"), "Internal RAM"},
      {"host in another letter case matches tolerantly", ID::saveTarget, target, V::option("HOST"),
       "Internal RAM"},
      {"any other option text wants a card choice", ID::saveTarget, target, V::option("sd card"),
       "Memory card"},
      {"an integer off the range grid", ID::exposureCompensation, ev, V::integer(3), "3.0"},
      {"a decimal off the range grid", ID::exposureCompensation, ev, V::decimal(-2.25), "-2.25"},
      {"a rational off the range grid", ID::exposureCompensation, ev, V::rational(7, 4), "1.75"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Probe::widgetText(c.id, c.mapping, c.value), c.text);
  }

  struct Refusal {
    const char *what;
    ID id;
    const HVGPhotoDriver::Mapping &mapping;
    V value;
    std::string message;
  };
  // The range cases mark the limit of writing off-grid values: a zero denominator, infinity or an
  // option gives no finite number to format, so each falls back to the ordinary refusal. A widget
  // with no pairs gets a message of its own, since there is no list of offers to print.
  const Refusal refusals[] = {
      {"a value the camera does not offer", ID::shutterSpeed, shutter, V::rational(1, 8000),
       "The camera does not offer 1/8000 for Shutter Speed now (it offers: 1/250, 1/125, Bulb)."},
      {"no host choice", ID::saveTarget, cardOnly, V::option("host"),
       "The camera offers no \u201chost\u201d capture target."},
      {"a save target that is no option", ID::saveTarget, cardOnly, V::integer(1),
       "The camera does not offer 1 for Save To now (it offers: camera)."},
      {"a range value of a zero denominator", ID::exposureCompensation, ev, V::rational(1, 0),
       "The camera does not offer \u2014 for Exposure Compensation now (it offers: 0.0 EV, +0.5 "
       "EV)."},
      {"a range value that is not finite", ID::exposureCompensation, ev,
       V::decimal(std::numeric_limits<double>::infinity()),
       "The camera does not offer \u2014 for Exposure Compensation now (it offers: 0.0 EV, +0.5 "
       "EV)."},
      {"an option for a range", ID::exposureCompensation, ev, V::option("Auto"),
       "The camera does not offer Auto for Exposure Compensation now (it offers: 0.0 EV, +0.5 "
       "EV)."},
      {"a widget that offers nothing", ID::batteryLevel, battery, V::integer(10),
       "Battery Level is read-only on this camera."},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.what);
    try {
      Probe::widgetText(r.id, r.mapping, r.value);
      // Reached only if no error was thrown. It records the failure without leaving the loop, so
      // the remaining refusals are still checked.
      ADD_FAILURE() << "no error";
    } catch (const HVTetherError &error) {
      EXPECT_EQ(error.code, HVTetherError::Code::invalidValue);
      EXPECT_EQ(error.message, r.message);
    }
  }
}

// A driver with no camera on a queue whose clock only the test moves.
class HVGPhotoDriverSchedule : public testing::Test {
 protected:
  // The start time is read before any test moves the clock, so due times can be written as offsets
  // from it.
  void SetUp() override {
    HVE2E::usePrivateHome();
    driver = HVGPhotoDriver::create(queue, HVE2E::kCamlibs, HVE2E::kIolibs);
    start = queue->now();
  }
  // Runs the function on the driver's queue, as the probe's sequence checks require, and hands
  // back its result. The captures by reference rely on sync() returning only after the function
  // has run. The optional spares the result type a default constructor, and void needs its own
  // branch because an optional of void does not exist.
  template <class F>
  auto on(F f) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
      queue->sync([&] { f(); });
    } else {
      std::optional<R> out;
      queue->sync([&] { out.emplace(f()); });
      return *std::move(out);
    }
  }
  std::optional<HVInstant> due() {
    return on([&] { return Probe::due(*driver); });
  }

  // Declared before the driver so that it is destroyed after it, and created with the fixture so
  // that it is ready when SetUp builds the driver.
  std::shared_ptr<HVManualQueue> queue = std::make_shared<HVManualQueue>();
  std::shared_ptr<HVGPhotoDriver> driver;
  HVInstant start;
};

TEST_F(HVGPhotoDriverSchedule, ReadsAreDueAfterTheDelayButNeverSoonerThanOneSecondAfterAnyRead) {
  struct Case {
    const char *what;
    std::optional<HVDuration> lastReadAgo;
    // In seconds, as the scheduling call takes it, while the other two fields are clock durations.
    double delay;
    HVDuration dueIn;
  };
  // The expected time is the later of now plus the delay and the last read plus 1 s. With a read
  // 0.2 s ago the floor is 0.8 s away: it overrides a delay of 0.3 s but not one of 1.5 s.
  const Case cases[] = {
      {"no read yet, at once", std::nullopt, 0, 0ms},
      {"no read yet, after an event", std::nullopt, 0.3, 300ms},
      {"a read just now holds a write back a second", 0ms, 0, 1000ms},
      {"a read 0.2 s ago holds an event text to the second", 200ms, 0.3, 800ms},
      {"a read 0.2 s ago leaves the shot's 1.5 s", 200ms, 1.5, 1500ms},
      {"a read long ago leaves the delay", 10s, 0.3, 300ms},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh driver for each case, because a batch left pending by the previous case would keep
    // its earlier due time and hide the one under test.
    driver = HVGPhotoDriver::create(queue, HVE2E::kCamlibs, HVE2E::kIolibs);
    const HVInstant now = queue->now();
    on([&] {
      if (c.lastReadAgo) Probe::setLastAnyRead(*driver, now - *c.lastReadAgo);
      Probe::schedule(*driver, {"iso"}, "test", c.delay);
    });
    EXPECT_EQ(due(), now + c.dueIn);
  }
}

TEST_F(HVGPhotoDriverSchedule, NamesJoinOneBatchWhoseDueTimeOnlyMovesEarlier) {
  on([&] { Probe::schedule(*driver, {}, "nothing", 0); });
  EXPECT_EQ(due(), std::nullopt) << "no names and no due time: nothing happens";

  // No read has been recorded in this test, so the one-second floor plays no part and each due
  // time is simply the delay. The repeated "iso" must collapse to one pending name.
  on([&] { Probe::schedule(*driver, {"iso", "f-number", "iso"}, "after the shot", 1.5); });
  EXPECT_EQ(due(), start + 1500ms);
  on([&] { Probe::schedule(*driver, {"whitebalance"}, "event whitebalance", 3); });
  EXPECT_EQ(due(), start + 1500ms) << "a later due time does not delay the batch";
  on([&] { Probe::schedule(*driver, {"iso"}, "event iso", 0.3); });
  EXPECT_EQ(due(), start + 300ms) << "names already pending still move the batch earlier";
  on([&] { Probe::schedule(*driver, {"iso"}, "after the shot", 1.5); });
  EXPECT_EQ(due(), start + 300ms);

  EXPECT_EQ(on([&] { return Probe::pending(*driver); }),
            (std::set<std::string>{"f-number", "iso", "whitebalance"}));
  // Of the four calls with names, only the first two brought new ones. "event iso" moved the batch
  // earlier but is not recorded as a reason, because iso was already waiting.
  EXPECT_EQ(on([&] { return Probe::reason(*driver); }), "after the shot, event whitebalance")
      << "a reason joins only with a new name, and once";
}

// The rows are given out of order on purpose. The image size is mapped too but is not among the
// names to refresh, while the remaining shots are included even though that widget has no choices.
TEST_F(HVGPhotoDriverSchedule, RefreshNamesFollowTheMappedExposureWidgetsInOrder) {
  on([&] {
    Probe::apply(*driver, {radio("availableshots", {}), radio("iso", {"100"}),
                           radio("shutterspeed", {"1/250"}), radio("imagesize", {"L"})});
  });
  EXPECT_EQ(on([&] { return Probe::refreshNames(*driver); }),
            (std::vector<std::string>{"shutterspeed", "iso", "availableshots"}));
}

class HVGPhotoDriverEventText : public HVGPhotoDriverSchedule {
 protected:
  void SetUp() override {
    HVGPhotoDriverSchedule::SetUp();
    // Only camera event lines are kept, so other driver messages cannot upset the counts and
    // last-line checks. The lock guards the list between whichever thread logs and the test that
    // reads it.
    HVLog::setSink([this](const HVLogRecord &record) {
      std::lock_guard lock(mutex);
      if (record.message.find("camera event") != std::string::npos) lines.push_back(record.message);
    });
    on([&] { Probe::apply(*driver, {radio("iso", {"100", "200"}, "100")}); });
  }
  // The sink captures this fixture, so it must be removed before the fixture is destroyed; a later
  // log record would otherwise reach a dead object.
  void TearDown() override { HVLog::setSink({}); }
  // Returns a copy made under the lock, so the caller can inspect it while logging goes on.
  std::vector<std::string> loggedLines() {
    std::lock_guard lock(mutex);
    return lines;
  }

  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(HVGPhotoDriverEventText, QueuesAReadOfAMappedWidgetNamedInTheText) {
  struct Case {
    const char *text;
    const char *outcome;
    bool queued;
  };
  // The widget name is what stands between the quotes after "changed, ". A missing closing quote,
  // an empty name, a capital C or a missing space each leave no usable name. The white balance
  // text is well formed but ignored, because only iso is mapped on this driver.
  const Case cases[] = {
      {"PTP Property 500f changed, \"iso\" to \"200\"", "single read of iso", true},
      {"PTP Property 5005 changed, \"whitebalance\" to \"Auto\"", "ignored (not a bar property)",
       false},
      {"PTP Property 500f changed, \"iso", "ignored (not a bar property)", false},
      {"PTP Property 500f changed, \"\" to \"\"", "ignored (not a bar property)", false},
      {"PTP Property 500f Changed, \"iso\" to \"200\"", "ignored (not a bar property)", false},
      {"PTP Property 500f changed,\"iso\" to \"200\"", "ignored (not a bar property)", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The clock stands still across the cases, yet each expects a log line of its own. A new
    // driver starts with no pending reads and a fresh log interval; its iso mapping must then be
    // applied again.
    driver = HVGPhotoDriver::create(queue, HVE2E::kCamlibs, HVE2E::kIolibs);
    const HVInstant now = queue->now();
    on([&] {
      Probe::apply(*driver, {radio("iso", {"100", "200"}, "100")});
      Probe::eventText(*driver, c.text);
    });
    EXPECT_EQ(due(), c.queued ? std::optional(now + 300ms) : std::nullopt);
    EXPECT_EQ(on([&] { return Probe::pending(*driver).contains("iso"); }), c.queued);
    EXPECT_EQ(on([&] { return Probe::reason(*driver); }), c.queued ? "event iso" : "");
    // Stops the test before back() is called on an empty list, which would be undefined.
    ASSERT_FALSE(loggedLines().empty());
    EXPECT_EQ(loggedLines().back(),
              std::string("[HV-MAC-154] camera event: ") + c.text + " \u2192 " + c.outcome);
  }
}

TEST_F(HVGPhotoDriverEventText, LogsOneLinePerTwoSecondsAndCountsTheRest) {
  const std::string text = "PTP Property 500f changed, \"iso\" to \"200\"";
  // The texts arrive at 0, 0.3, 0.6, 0.9 and 1.2 s, all inside the first 2 s. The first is logged
  // and the other four are only counted; the clock ends at 1.5 s.
  for (int i = 0; i < 5; ++i) {
    on([&] { Probe::eventText(*driver, text); });
    queue->advanceBy(300ms);
  }
  EXPECT_EQ(loggedLines().size(), 1u);
  EXPECT_TRUE(on([&] { return Probe::pending(*driver).contains("iso"); }))
      << "a text left out of the log still queues its read";
  // Exactly 2 s after the first line the next text may be logged again, so the interval's end
  // counts as outside it. That line carries the four held back, and not itself.
  queue->advanceTo(start + 2s);
  on([&] { Probe::eventText(*driver, text); });
  ASSERT_EQ(loggedLines().size(), 2u);
  EXPECT_EQ(loggedLines().back(), "[HV-MAC-154] camera event: " + text +
                                      " \u2192 single read of iso (+4 events in the last 2 s)");
  // Nothing was held back in this second interval, so the line has no count: writing the previous
  // line must have reset it to zero.
  queue->advanceBy(2s);
  on([&] { Probe::eventText(*driver, text); });
  EXPECT_EQ(loggedLines().back(),
            "[HV-MAC-154] camera event: " + text + " \u2192 single read of iso");
}

}  // namespace
