#include "kit/knowledge/HVTetherCameraName.h"

#include <gtest/gtest.h>

namespace {

TEST(HVTetherCameraName, Display) {
  struct Case {
    const char *vendor;
    const char *model;
    const char *name;
  };
  const Case cases[] = {
      // A profiled body takes its profile's name.
      {"Sony", "ILCE-1", "Sony \u03b11 (ILCE-1)"},
      {"Sony", "Sony:ILCE-1 (Control)", "Sony \u03b11 (ILCE-1)"},
      // libgphoto2's mode suffix goes.
      {"Nikon", "Nikon Z 6 (PTP mode)", "Nikon Z 6"},
      {"", "(Control)", "(Control)"},
      {"", "Z 6 (PTP) (x)", "Z 6 (PTP)"},  // only the last suffix
      {"", "Z6(PTP)", "Z6(PTP)"},          // no blank before the parenthesis
      // A maker written twice.
      {"Nikon", "Nikon Nikon Z 6", "Nikon Z 6"},
      {"Canon", "Canon EOS R5", "Canon EOS R5"},  // "EOS" is no maker word of "Canon"
      {"", "Fujifilm FUJIFILM X-T4", "FUJIFILM X-T4"},
      {"Fujifilm", "FUJIFILM X-T4", "FUJIFILM X-T4"},
      {"", "Fujifilm FUJIFILM", "Fujifilm FUJIFILM"},  // two words are not enough
      {"", "Ricoh Ricoh GR", "Ricoh GR"},
      {"", "GR GR III", "GR GR III"},  // maker words have at least three characters
      {"", "123 123 X", "123 123 X"},  // and a letter
      {"", "\u03a9\u03bc \u03a9\u03bc X", "\u03a9\u03bc \u03a9\u03bc X"},  // characters, not bytes
      // Either maker word may be the shorter one.
      {"", "Fuji FUJIFILM X-T4", "FUJIFILM X-T4"},
      {"", "Fujifilm FUJI X-T4", "FUJI X-T4"},
      // The maker is dropped by its length in characters.
      {"\u00d6ko", "\u00d6ko \u00d6ko", "\u00d6ko"},
      // Blank and empty texts.
      {"Canon", "  ", "Canon"},
      {" Canon ", "", "Canon"},
      {"", "", ""},
      {"  ", "\tEOS R5 ", "EOS R5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + " / " + c.model);
    EXPECT_EQ(HVTetherCameraName::display(c.vendor, c.model), c.name);
  }
}

}  // namespace
