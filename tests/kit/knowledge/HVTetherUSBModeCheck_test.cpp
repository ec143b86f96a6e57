/*
 * Decides from libgphoto2's summary text whether a connected camera is in a USB mode that offers
 * no capture, and words the advice for the user. summaryCapture reads the capture line of the
 * summary; check combines that result with the brand, the widget count and a flag, and returns a
 * result with the finished message or nothing. The message function can also be called alone and
 * covers brands that check turns away, so it is tested separately.
 */
#include "kit/knowledge/HVTetherUSBModeCheck.h"

#include <gtest/gtest.h>

namespace {

using HVTetherUSBModeCheck::SummaryCapture;

// The capture line is the second line after the marker, so reading has to go on past the file
// operations. Its indentation has to be skipped too, since the phrase counts at the start of a
// line.
const char *const kCardReaderSummary =
    "Manufacturer: FUJIFILM\nModel: X-T5\n  Version: 1.00\n\nDevice Capabilities:\n"
    "        File Download, File Deletion, File Upload\n"
    "        No Image Capture, No Open Capture, No vendor specific capture\n";

TEST(HVTetherUSBModeCheck, SummaryCapture) {
  struct Case {
    const char *what;
    std::string summary;
    std::optional<SummaryCapture> capture;
  };
  // Reading starts after the exact marker "Device Capabilities:", and the rest of the marker's own
  // line counts as a line. Leading blanks are skipped, including tabs and no-break spaces, and the
  // line must then begin with the capture phrase: "Capture: No Image Capture" gives nothing. The
  // first line that qualifies ends the search, so Generic Image Capture wins over a later No Image
  // Capture.
  const Case cases[] = {
      {"no marker", "No Image Capture\n", std::nullopt},
      {"marker case matters", "device capabilities:\nNo Image Capture", std::nullopt},
      {"no capture", "Device Capabilities:\n        No Image Capture, No Open Capture",
       SummaryCapture::noCapture},
      {"anywhere after the marker", kCardReaderSummary, SummaryCapture::noCapture},
      {"the first line decides",
       "Device Capabilities:\n\tGeneric Image Capture, Open Capture\n\tNo Image Capture",
       SummaryCapture::generic},
      {"a line before the marker does not count",
       "No Image Capture\nDevice Capabilities:\n  Generic Image Capture", SummaryCapture::generic},
      {"other line breaks", "Device Capabilities:\u2028\u00a0No Image Capture",
       SummaryCapture::noCapture},
      {"on the marker's own line", "Device Capabilities: No Image Capture",
       SummaryCapture::noCapture},
      {"not at the line start", "Device Capabilities:\n  Capture: No Image Capture", std::nullopt},
      {"nothing about capture", "Device Capabilities:\n  File Download\n", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HVTetherUSBModeCheck::summaryCapture(c.summary), c.capture);
  }
  EXPECT_EQ(SummaryCapture(SummaryCapture::noCapture).rawValue(), "noCapture");
  EXPECT_EQ(SummaryCapture::fromRawValue("generic"), SummaryCapture::generic);
  // Raw values are matched with their case, so the lower-case spelling yields nothing.
  EXPECT_FALSE(SummaryCapture::fromRawValue("nocapture"));
}

TEST(HVTetherUSBModeCheck, CheckOnlyFujifilmWithCaptureRowAndNoCaptureSummary) {
  // The one combination that gives a result: Fujifilm, a summary without capture, and true as the
  // last argument. The rejections further down start from these values.
  const auto result =
      HVTetherUSBModeCheck::check(HVTetherBrand::fujifilm, "X-T5", kCardReaderSummary, 12, true);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->brand, HVTetherBrand::fujifilm);
  EXPECT_EQ(result->summaryCapture, SummaryCapture::noCapture);
  EXPECT_EQ(result->widgetCount, 12);
  EXPECT_TRUE(result->fewWidgets);
  EXPECT_EQ(result->logReason(), "No Image Capture in the summary, 12 widgets");
  EXPECT_EQ(result->message,
            "X-T5 is connected in a USB mode Halvo cannot control (card reader): it answers no "
            "capture command and exposes 12 settings. On the camera: SET UP \u25b8 CONNECTION "
            "SETTING \u25b8 CONNECTION MODE (older bodies: PC CONNECTION MODE) \u25b8 USB TETHER "
            "SHOOTING AUTO, then switch it off and on with the cable attached.");

  // Walks through all brands, so one added later is covered as well. The other arguments are those
  // that succeed for Fujifilm, which leaves the brand as the reason for the empty result.
  for (const HVTetherBrand brand : HVTetherBrand::allCases()) {
    if (brand == HVTetherBrand::fujifilm) continue;
    SCOPED_TRACE(brand.rawValue());
    EXPECT_FALSE(HVTetherUSBModeCheck::check(brand, "X", kCardReaderSummary, 12, true));
  }
  EXPECT_FALSE(
      HVTetherUSBModeCheck::check(HVTetherBrand::fujifilm, "X-T5", std::nullopt, 12, true));
  EXPECT_FALSE(
      HVTetherUSBModeCheck::check(HVTetherBrand::fujifilm, "X-T5", kCardReaderSummary, 12, false));
  EXPECT_FALSE(HVTetherUSBModeCheck::check(
      HVTetherBrand::fujifilm, "X-T5", "Device Capabilities:\n Generic Image Capture", 12, true));
  EXPECT_FALSE(HVTetherUSBModeCheck::check(HVTetherBrand::fujifilm, "X-T5", "", 12, true));

  // The limit lies between 29 and 30 widgets. It sets fewWidgets and nothing more, because a
  // result is still returned at 30.
  EXPECT_TRUE(
      HVTetherUSBModeCheck::check(HVTetherBrand::fujifilm, "X", kCardReaderSummary, 29, true)
          ->fewWidgets);
  EXPECT_FALSE(
      HVTetherUSBModeCheck::check(HVTetherBrand::fujifilm, "X", kCardReaderSummary, 30, true)
          ->fewWidgets);
}

// The setting count goes straight into the text, with the singular for 1 and the plural for 0 and
// 2. No limit applies here: Pentax with 40 settings gets the same wording. Of these four brands,
// Fujifilm is the one whose text names the mode as a card reader.
TEST(HVTetherUSBModeCheck, Message) {
  struct Case {
    HVTetherBrand brand;
    int64_t widgets;
    const char *message;
  };
  // The brand's own step is set into the sentence after "On the camera:", and its final full stop
  // gives way to ", then switch it off and on". Punctuation inside the step stays, such as the
  // colon in the Canon text.
  const Case cases[] = {
      {HVTetherBrand::fujifilm, 1,
       "Cam is connected in a USB mode Halvo cannot control (card reader): it answers no capture "
       "command and exposes 1 setting. On the camera: SET UP \u25b8 CONNECTION SETTING \u25b8 "
       "CONNECTION MODE (older bodies: PC CONNECTION MODE) \u25b8 USB TETHER SHOOTING AUTO, then "
       "switch it off and on with the cable attached."},
      // Without a mode name; the step's trailing "." goes.
      {HVTetherBrand::nikon, 0,
       "Cam is connected in a USB mode Halvo cannot control: it answers no capture command and "
       "exposes 0 settings. On the camera: Setup \u25b8 USB \u25b8 MTP/PTP (on the bodies that "
       "have the item), then switch it off and on with the cable attached."},
      {HVTetherBrand::canon, 2,
       "Cam is connected in a USB mode Halvo cannot control: it answers no capture command and "
       "exposes 2 settings. On the camera: Turn Wi\u2011Fi and Bluetooth off in the wireless "
       "settings: with Wi\u2011Fi on, the USB connection is disabled, then switch it off and on "
       "with the cable attached."},
      // A step without ". " keeps its whole text but the final ".".
      {HVTetherBrand::pentax, 40,
       "Cam is connected in a USB mode Halvo cannot control: it answers no capture command and "
       "exposes 40 settings. On the camera: Set\u2011up \u25b8 USB Connection \u25b8 PTP (not "
       "MSC), then switch it off and on with the cable attached."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.brand.rawValue());
    EXPECT_EQ(HVTetherUSBModeCheck::message(c.brand, "Cam", c.widgets), c.message);
  }
}

}  // namespace
