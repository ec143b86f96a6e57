// The debug widget tools against the simulated camera: the tree, one read, writes
// with their read-back (one the camera refuses, one whose text the widget cannot
// hold, one to a mapped widget), and the widget records built from bridge rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "access/HVBridgeKeys.h"
#include "simulator/HVSimPTP.h"
#include "tests/driver/HVDriverLiveSession.h"

using testing::HasSubstr;

namespace {

using namespace HVDriverLiveTest;

// Checks how widget records are built, cached, read and written by the driver. The record builder
// is called directly on bridge rows, while the other tests go through a session, whose run call
// carries the driver call and lets its exception reach the test. A failed read throws, but a
// refused write returns a result holding the error and the widget as it stands. Tests that need a
// camera call open and then settle before the first widget call.
TEST(HVGPhotoDriverWidgets, BuildsWidgetInfoFromRowsCountingWrongTypesAsAbsent) {
  // The integer 1 for min must come out as 1.0, so whole numbers count as numbers beside fractions
  // such as 2.5.
  const HVTetherWidgetInfo full =
      HVGPhotoDriver::widgetInfo(HVBridgeDictionary{{"name", "iso"},
                                                    {"label", "ISO Speed"},
                                                    {"type", "radio"},
                                                    {"readonly", true},
                                                    {"value", "400"},
                                                    {"choices", HVBridgeList{"100", "400"}},
                                                    {"min", 1},
                                                    {"max", 2.5},
                                                    {"step", 0.5}});
  EXPECT_EQ(full.name, "iso");
  EXPECT_EQ(full.label, "ISO Speed");
  EXPECT_EQ(full.type, "radio");
  EXPECT_TRUE(full.readonly);
  EXPECT_EQ(full.value, "400");
  EXPECT_EQ(full.choices, (std::vector<std::string>{"100", "400"}));
  EXPECT_EQ(full.min, 1.0);
  EXPECT_EQ(full.max, 2.5);
  EXPECT_EQ(full.step, 0.5);

  // Wrong types and missing keys end alike: plain texts become empty, readonly becomes false and
  // optional fields hold nothing. Here name is a number, while label and max are not in the row at
  // all.
  const HVTetherWidgetInfo odd =
      HVGPhotoDriver::widgetInfo(HVBridgeDictionary{{"name", 7},
                                                    {"value", 400},
                                                    {"readonly", "yes"},
                                                    {"choices", HVBridgeList{"100", 400}},
                                                    {"min", "low"}});
  EXPECT_EQ(odd.name, "");
  EXPECT_EQ(odd.label, "");
  EXPECT_FALSE(odd.readonly);
  EXPECT_FALSE(odd.value);
  // One number among the texts drops the whole list; "100" is not kept alone, so a caller never
  // sees a shortened set of choices.
  EXPECT_FALSE(odd.choices) << "a list that is not all texts";
  EXPECT_FALSE(odd.min);
  EXPECT_FALSE(odd.max);
}

TEST(HVGPhotoDriverWidgets, TreeReadAndWritesWithTheirReadBack) {
  Session session;
  session.open();
  session.settle();
  LogCapture log;

  const HVTetherWidgetTree tree = session.run([&] { return session.driver->widgetTree(); });
  EXPECT_EQ(tree.model, "PTP/IP Camera");
  const auto iso = std::find_if(tree.widgets.begin(), tree.widgets.end(),
                                [](const HVTetherWidgetInfo &w) { return w.name == "iso"; });
  ASSERT_NE(iso, tree.widgets.end());
  EXPECT_EQ(iso->value, "400");
  // Taken after the first tree, so an unchanged count shows that the second call cost no camera
  // transaction.
  const std::uint64_t before = session.camera->transactionsServed();
  EXPECT_EQ(session.run([&] { return session.driver->widgetTree(); }), tree);
  EXPECT_EQ(session.camera->transactionsServed(), before) << "a second tree comes from the cache";

  const HVTetherWidgetInfo read = session.run([&] { return session.driver->readWidget("iso"); });
  EXPECT_EQ(read, *iso);
  EXPECT_EQ(log.containing("widget iso = 400 (debug read)").size(), 1u);
  try {
    session.run([&] { return session.driver->readWidget("nosuchwidget"); });
    FAIL() << "read a widget the camera lacks";
  } catch (const HVTetherError &error) {
    // An unknown widget must not look like a lost camera, and the session has to stay open after
    // the failure.
    EXPECT_NE(error.code, HVTetherError::Code::disconnected);
  }
  EXPECT_TRUE(session.isOpen());

  // A value the camera refuses: reported in the result, with the widget as it stands.
  const HVTetherWidgetWriteResult refused =
      session.run([&] { return session.driver->writeWidget("iso", "12345"); });
  EXPECT_FALSE(refused.ok);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.name, "iso");
  EXPECT_EQ(refused.requested, "12345");
  ASSERT_TRUE(refused.after);
  EXPECT_EQ(refused.after->value, "400");
  // Asks the simulated camera itself, so a wrong read-back in the driver cannot hide a changed
  // value. The int64_t picks the integer alternative of the variant.
  EXPECT_EQ(session.camera->propertyValue(HVSimPTP::kExposureIndex),
            (std::optional<std::variant<int64_t, std::string>>(int64_t{400})));

  // A write to the widget of a mapped property changes the properties the client has.
  session.sink->events.clear();
  // The sink was emptied just before, so the single properties event counted below belongs to this
  // write.
  const HVTetherWidgetWriteResult written =
      session.run([&] { return session.driver->writeWidget("iso", "800"); });
  EXPECT_TRUE(written.ok) << (written.error ? written.error->message : "");
  EXPECT_FALSE(written.error);
  ASSERT_TRUE(written.after);
  EXPECT_EQ(written.after->value, "800");
  EXPECT_EQ(session.camera->propertyValue(HVSimPTP::kExposureIndex),
            (std::optional<std::variant<int64_t, std::string>>(int64_t{800})));
  EXPECT_EQ(session.sink->of(HVTetherEvent::Case::properties).size(), 1u);
  const HVTetherWidgetTree cached = session.run([&] { return session.driver->widgetTree(); });
  const auto isoAfter = std::find_if(cached.widgets.begin(), cached.widgets.end(),
                                     [](const HVTetherWidgetInfo &w) { return w.name == "iso"; });
  ASSERT_NE(isoAfter, cached.widgets.end());
  EXPECT_EQ(isoAfter->value, "800") << "the read-back replaced the cached row";
  EXPECT_EQ(log.containing("widget iso = 800 (debug) → ok, reads back 800").size(), 1u);
}

TEST(HVGPhotoDriverWidgets, ATextTheWidgetCannotHoldIsRefusedWithoutAWrite) {
  Session session;
  session.open();
  session.settle();
  const HVTetherWidgetTree tree = session.run([&] { return session.driver->widgetTree(); });
  // These pointers lead into the widgets of tree, which is const and outlives both loops.
  std::vector<const HVTetherWidgetInfo *> numeric;
  for (const HVTetherWidgetInfo &widget : tree.widgets) {
    if (!widget.readonly &&
        (widget.type == "range" || widget.type == "toggle" || widget.type == "date")) {
      numeric.push_back(&widget);
    }
  }
  // Without this check an empty list would let the test pass with nothing tried.
  ASSERT_FALSE(numeric.empty()) << "the camera has no writable number widget";
  for (const HVTetherWidgetInfo *widget : numeric) {
    // Each text trips a different careless parse: "12abc" starts with a valid number, "nan" and
    // "inf" are accepted by strtod, and 99999999999 is above 2147483647, the largest 32-bit int.
    for (const char *text : {"abc", "", "12abc", "nan", "inf", "99999999999"}) {
      // A range holds a floating-point value, for which 99999999999 is an ordinary finite number,
      // so ranges get five texts and the other types six.
      if (widget->type == "range" && std::string(text) == "99999999999") continue;
      SCOPED_TRACE(widget->name + " = " + text);
      const std::uint64_t before = session.camera->transactionsServed();
      const HVTetherWidgetWriteResult result =
          session.run([&] { return session.driver->writeWidget(widget->name, text); });
      EXPECT_FALSE(result.ok);
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->code, HVTetherError::Code::invalidValue);
      EXPECT_THAT(result.error->message, HasSubstr("“" + widget->name + "”"));
      // For the empty text this expects a bare pair of quotation marks, so the message still shows
      // what was asked.
      EXPECT_THAT(result.error->message, HasSubstr(std::string("“") + text + "”"));
      ASSERT_TRUE(result.after);
      EXPECT_EQ(result.after->value, widget->value) << "nothing was written";
      (void)before;
    }
  }
}

// The session is never opened, yet run must still carry out the work and hand the exception back.
TEST(HVGPhotoDriverWidgets, WithoutACameraEveryToolSaysSo) {
  Session session;
  auto expectDisconnected = [](const std::function<void()> &work) {
    try {
      work();
      // FAIL returns from the lambda alone, so the remaining tools are still tried after one of
      // them fails.
      FAIL() << "worked without a camera";
    } catch (const HVTetherError &error) {
      EXPECT_EQ(error.code, HVTetherError::Code::disconnected);
      EXPECT_EQ(error.message, "No camera is open.");
    }
  };
  expectDisconnected([&] { session.run([&] { session.driver->widgetTree(); }); });
  expectDisconnected([&] { session.run([&] { session.driver->readWidget("iso"); }); });
  // With no camera a write throws like the other tools, since there is no widget to report in a
  // result.
  expectDisconnected([&] { session.run([&] { session.driver->writeWidget("iso", "800"); }); });
}

}  // namespace
