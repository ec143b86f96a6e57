/*
 * Checks what two camera records derive from their stored strings, and the JSON they read and
 * write. HVTetherLibraryModel splits one model string into brand and name and answers port and
 * capture questions from its fields; HVTetherAnnouncedCamera builds an id and a host name without
 * its final dot. Both read strictly through hvDecodeJSON, throwing on a missing required key or a
 * wrong type, and both survive a round trip.
 */
#include "kit/model/HVTetherLibraryModel.h"

#include <gtest/gtest.h>

#include "kit/model/HVTetherAnnouncedCamera.h"
#include "kit/model/HVTetherJSON.h"

namespace {

TEST(HVTetherLibraryModel, NameAndBrand) {
  struct Case {
    const char *model;
    const char *name;
    const char *brand;
  };
  // The first colon splits brand from name, so ":x:y" gives an empty brand and the name "x:y".
  // Without a colon the whole string is the name and its first word the brand; leading blanks are
  // skipped for the brand but kept in the name. A string of blanks has no word and comes back
  // whole as both.
  const Case cases[] = {
      {"Canon:EOS R5", "EOS R5", "Canon"},
      {"Nikon DSC D850", "Nikon DSC D850", "Nikon"},
      {"  Sony  Alpha", "  Sony  Alpha", "Sony"},
      {"Sony:", "", "Sony"},
      {":x:y", "x:y", ""},
      {"", "", ""},
      {"   ", "   ", "   "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    HVTetherLibraryModel m;
    m.model = c.model;
    EXPECT_EQ(m.name(), c.name);
    EXPECT_EQ(m.brand(), c.brand);
    EXPECT_EQ(m.id(), c.model);
  }
}

TEST(HVTetherLibraryModel, PortsAndCapture) {
  HVTetherLibraryModel m;
  m.ports = {"usbscsi"};
  EXPECT_FALSE(m.isUSB());
  EXPECT_FALSE(m.isNetwork());
  m.ports = {"ptpip", "usb"};
  EXPECT_TRUE(m.isUSB());
  EXPECT_TRUE(m.isNetwork());
  // Port names are compared whole and exactly: upper case or a trailing blank is enough to miss.
  m.ports = {"USB", "ptpip "};
  EXPECT_FALSE(m.isUSB());
  EXPECT_FALSE(m.isNetwork());
  EXPECT_FALSE(m.canCapture());
  m.triggerCapture = true;
  EXPECT_TRUE(m.canCapture());
  m.triggerCapture = false;
  m.captureImage = true;
  EXPECT_TRUE(m.canCapture());
}

TEST(HVTetherLibraryModel, JSONRoundTripAndRequiredKeys) {
  HVTetherLibraryModel m;
  m.model = "Canon:EOS R5";
  m.status = "production";
  m.ports = {"usb"};
  m.captureImage = true;
  m.config = true;
  const std::string text = m.toJSON().dump();
  // Keys come out sorted because nlohmann::json keeps objects in a std::map by default. Unset USB
  // ids leave their keys out instead of writing null.
  EXPECT_EQ(text,
            R"({"captureImage":true,"capturePreview":false,"config":true,"deleteFiles":false,)"
            R"("model":"Canon:EOS R5","ports":["usb"],"status":"production",)"
            R"("triggerCapture":false})");
  EXPECT_EQ(hvDecodeJSON<HVTetherLibraryModel>(text), m);
  m.usbVendorID = 0x4a9;
  m.usbProductID = 0x32b4;
  EXPECT_EQ(hvDecodeJSON<HVTetherLibraryModel>(m.toJSON().dump()), m);

  nlohmann::json missing = m.toJSON();
  // An absent flag is an error, not a false.
  missing.erase("deleteFiles");
  EXPECT_THROW(hvDecodeJSON<HVTetherLibraryModel>(missing.dump()), HVTetherDecodingError);
  nlohmann::json badPorts = m.toJSON();
  badPorts["ports"] = "usb";
  EXPECT_THROW(hvDecodeJSON<HVTetherLibraryModel>(badPorts.dump()), HVTetherDecodingError);

  // Port order counts for both equality and the hash, so the same two ports swapped make a
  // different model.
  HVTetherLibraryModel reordered = m;
  reordered.ports = {"ptpip", "usb"};
  HVTetherLibraryModel other = m;
  other.ports = {"usb", "ptpip"};
  EXPECT_NE(reordered, other);
  EXPECT_NE(std::hash<HVTetherLibraryModel>{}(reordered), std::hash<HVTetherLibraryModel>{}(other));
}

TEST(HVTetherAnnouncedCamera, IdAndCleanHost) {
  struct Case {
    const char *host;
    const char *id;
    const char *cleanHost;
  };
  // Exactly one trailing dot is dropped from the clean host, so "studio-cam.." keeps one. The id
  // uses the host as announced, dots included.
  const Case cases[] = {
      {"studio-cam.", "Studio@studio-cam.:15740", "studio-cam"},
      {"studio-cam..", "Studio@studio-cam..:15740", "studio-cam."},
      {"studio-cam", "Studio@studio-cam:15740", "studio-cam"},
      {".", "Studio@.:15740", ""},
      {"", "Studio@:15740", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    const HVTetherAnnouncedCamera camera{"Studio", c.host, 15740};
    EXPECT_EQ(camera.id(), c.id);
    EXPECT_EQ(camera.cleanHost(), c.cleanHost);
  }
}

TEST(HVTetherAnnouncedCamera, JSONNeedsAllThreeKeys) {
  const HVTetherAnnouncedCamera camera{"Studio", "studio-cam", 15740};
  EXPECT_EQ(camera.toJSON().dump(), R"({"host":"studio-cam","name":"Studio","port":15740})");
  EXPECT_EQ(hvDecodeJSON<HVTetherAnnouncedCamera>(camera.toJSON().dump()), camera);
  EXPECT_THROW(hvDecodeJSON<HVTetherAnnouncedCamera>(R"({"host":"h","name":"n"})"),
               HVTetherDecodingError);
  EXPECT_THROW(hvDecodeJSON<HVTetherAnnouncedCamera>(R"({"host":"h","name":"n","port":"1"})"),
               HVTetherDecodingError);
}

}  // namespace
