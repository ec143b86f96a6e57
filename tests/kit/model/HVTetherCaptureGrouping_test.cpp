/*
 * Checks how the files of one capture are gathered under one shot name. A camera file name is
 * split into prefix and number; belongs() weighs these with extension, kind and arrival time to
 * decide whether a file joins an open group, and the group then names it after the shot. Two
 * smaller parts are covered as well: sorting files by extension, and the watched-folder choice,
 * which remembers whether it was forced.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "kit/model/HVTetherCaptureGroup.h"
#include "kit/model/HVTetherCapturePairing.h"
#include "kit/model/HVTetherShotFile.h"
#include "kit/model/HVTetherWatchedFolderChoice.h"

namespace {

using namespace std::chrono_literals;
using Number = HVTetherCapturePairing::CameraNumber;

// A fixed instant shared by the groups, so the offsets in the table are exact and do not depend on
// the clock.
const HVTetherDate opened = HVTetherDate(std::chrono::seconds(1'800'000'000));

TEST(HVTetherCapturePairing, CameraNumber) {
  struct Case {
    const char *name;
    std::optional<Number> expected;
  };
  // Number holds the lower-cased prefix, the value and the count of digits; the count keeps what
  // the value loses, as 0123 gives 123 with 4. Nine digits are the limit. The digits must be ASCII
  // and end the name. The last literal is split because a hex escape takes in every hex digit
  // after it, so \xA3 followed by 45 would become one escape.
  const Case cases[] = {
      {"DSCF0123", Number{"dscf", 123, 4}},
      {"1234", Number{"", 1234, 4}},
      {"IMG_", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"A123456789", Number{"a", 123456789, 9}},
      {"A1234567890", std::nullopt},        // ten digits
      {"ÉTÉ_0042", Number{"été_", 42, 4}},  // the prefix is lower-cased
      {"X12\xEF\xBC\x93", std::nullopt},    // a full-width digit ends the run
      {"X12"
       "3\xCC\x81",
       std::nullopt},  // a digit with a combining mark too
      {"X\xD9\xA3"
       "45",
       Number{"x\xD9\xA3", 45, 2}},  // an Arabic-Indic digit is not ASCII
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HVTetherCapturePairing::cameraNumber(c.name), c.expected);
  }
}

TEST(HVTetherCapturePairing, Belongs) {
  const HVTetherCaptureGroup rawGroup("Shoot_0001", 1, {"DSCF0123.RAF", true}, opened);
  const HVTetherCaptureGroup wrapGroup("Shoot_0002", 2, {"DSCF9999.RAF", true}, opened);
  const HVTetherCaptureGroup jpegGroup("Shoot_0003", 3, {"IMG_0500.JPG", false}, opened);
  // The two members have different bases, 0123 and 0124, so a third file can match either one.
  HVTetherCaptureGroup pairGroup = rawGroup;
  pairGroup.members.push_back({"DSCF0124.JPG", false});
  const HVTetherCaptureGroup noExtGroup("Shoot_0004", 4, {"DSCF0010", true}, opened);

  struct Case {
    const char *what;
    // A reference, so the groups above must outlive the table.
    const HVTetherCaptureGroup &group;
    const char *name;
    bool isRaw;
    std::chrono::nanoseconds after;
    bool belongs;
  };
  // A matching base joins however late, here after 500 s, unless the extension is already present.
  // Otherwise prefix and digit count must agree, one file must be RAW and the other not, the file
  // must come within 120 s inclusive, and the non-RAW number must be one above the RAW's. So
  // 0124.JPG joins 0123.RAF, and 0499.CR3 joins 0500.JPG. After 9999 the counter goes on at 0001,
  // not 0000.
  const Case cases[] = {
      {"same base", rawGroup, "DSCF0123.JPG", false, 500s, true},
      {"same base in other case", rawGroup, "dscf0123.heif", false, 500s, true},
      {"next number", rawGroup, "DSCF0124.JPG", false, 30s, true},
      {"next number at the window's end", rawGroup, "DSCF0124.JPG", false, 120s, true},
      {"next number just past it", rawGroup, "DSCF0124.JPG", false, 120s + 1ns, false},
      {"next number too late", rawGroup, "DSCF0124.JPG", false, 121s, false},
      {"next number before opening", rawGroup, "DSCF0124.JPG", false, -10s, true},
      {"companion must follow", rawGroup, "DSCF0122.JPG", false, 1s, false},
      {"two ahead", rawGroup, "DSCF0125.JPG", false, 1s, false},
      {"same extension", rawGroup, "DSCF0124.raf", true, 1s, false},
      {"same extension, same base", rawGroup, "dscf0123.raf", true, 1s, false},
      {"same kind", rawGroup, "DSCF0124.ARW", true, 1s, false},
      {"other prefix", rawGroup, "DSCG0124.JPG", false, 1s, false},
      {"other digit count", rawGroup, "DSCF00124.JPG", false, 1s, false},
      {"no number", rawGroup, "DSCF.JPG", false, 1s, false},
      {"empty base", rawGroup, ".JPG", false, 1s, false},
      {"counter wrapped", wrapGroup, "DSCF0001.JPG", false, 1s, true},
      {"wrapped to zero", wrapGroup, "DSCF0000.JPG", false, 1s, false},
      {"RAW joining a JPEG", jpegGroup, "IMG_0499.CR3", true, 1s, true},
      {"RAW after its JPEG's number", jpegGroup, "IMG_0501.CR3", true, 1s, false},
      {"third file by base", pairGroup, "DSCF0123.HIF", false, 1s, true},
      {"third file by number", pairGroup, "DSCF0124.HIF", false, 1s, true},
      {"third file, next number", pairGroup, "DSCF0125.HIF", false, 1s, false},
      {"no extension on either", noExtGroup, "DSCF0011", false, 1s, false},
      {"member without extension", noExtGroup, "DSCF0011.JPG", false, 1s, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HVTetherCapturePairing::belongs(c.name, c.isRaw, opened + c.after, c.group),
              c.belongs);
  }
}

TEST(HVTetherCaptureGroup, MembersAndFileNames) {
  HVTetherCaptureGroup group("Shoot_0007", 7, {"DSCF0001.RAF", true}, opened);
  EXPECT_EQ(group.members.front().cameraBase(), "dscf0001");
  EXPECT_EQ(group.members.front().ext(), "raf");
  EXPECT_TRUE(group.hasRaw());
  EXPECT_FALSE(group.hasNonRaw());
  EXPECT_FALSE(group.isRawPlusJpeg());
  group.members.push_back({"DSCF0001.JPG", false});
  EXPECT_TRUE(group.isRawPlusJpeg());

  // The extension keeps the letter case it came with. Only the last path component and its last
  // dot count, so the dot in "100.X" adds nothing.
  EXPECT_EQ(group.fileName("DSCF0001.RAF"), "Shoot_0007.RAF");
  EXPECT_EQ(group.fileName("dscf0001.Jpg"), "Shoot_0007.Jpg");
  EXPECT_EQ(group.fileName("DSCF0001"), "Shoot_0007");
  EXPECT_EQ(group.fileName("DCIM/100.X/DSCF0001"), "Shoot_0007");
  EXPECT_EQ(group.fileName("a.b.TAR"), "Shoot_0007.TAR");
}

TEST(HVTetherShotFile, Classification) {
  struct Case {
    const char *name;
    bool rawSecondary, heif, video;
  };
  // The last extension decides, in any letter case, so "a.jpg.raf" is no JPEG. A name without a
  // dot has no extension, whereas ".mov" is all extension. XML files count as video.
  const Case cases[] = {
      {"a.JPEG", true, false, false},     {"a.jpg", true, false, false},
      {"a.HIF", false, true, false},      {"a.heic", false, true, false},
      {"clip.XML", false, false, true},   {"clip.M2TS", false, false, true},
      {"a.RAF", false, false, false},     {"JPG", false, false, false},
      {"a.", false, false, false},        {"DCIM/100.JPG/A", false, false, false},
      {"a.jpg.raf", false, false, false}, {".mov", false, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HVTetherShotFile::isRawSecondary(c.name), c.rawSecondary);
    EXPECT_EQ(HVTetherShotFile::isHEIF(c.name), c.heif);
    EXPECT_EQ(HVTetherShotFile::isVideo(c.name), c.video);
  }
}

TEST(HVTetherWatchedFolderChoice, ForcedAndUserChoices) {
  // The first value says whether the folder is in use, the second whether that was forced for lack
  // of a camera.
  HVTetherWatchedFolderChoice user{true, false};
  // The choice was already on, so forcing leaves no mark and choosing a camera does not switch it
  // off.
  user.forceForNoCamera();
  EXPECT_EQ(user, (HVTetherWatchedFolderChoice{true, false}));
  user.cameraChosen();
  EXPECT_EQ(user, (HVTetherWatchedFolderChoice{true, false}));

  HVTetherWatchedFolderChoice forced{false, false};
  forced.forceForNoCamera();
  EXPECT_EQ(forced, (HVTetherWatchedFolderChoice{true, true}));
  // Forcing twice must keep the mark; otherwise the next camera would not undo it.
  forced.forceForNoCamera();
  EXPECT_EQ(forced, (HVTetherWatchedFolderChoice{true, true}));
  forced.cameraChosen();
  EXPECT_EQ(forced, (HVTetherWatchedFolderChoice{false, false}));

  HVTetherWatchedFolderChoice adopted{false, false};
  adopted.forceForNoCamera();
  // Setting it by hand clears the forced mark, so the choice outlasts the arrival of a camera.
  adopted.userSet(true);
  adopted.cameraChosen();
  EXPECT_EQ(adopted, (HVTetherWatchedFolderChoice{true, false}));
  adopted.userSet(false);
  EXPECT_EQ(adopted, (HVTetherWatchedFolderChoice{false, false}));
}

}  // namespace
