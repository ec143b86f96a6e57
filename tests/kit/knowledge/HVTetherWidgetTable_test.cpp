/*
 * Pins the table that maps camera properties to libgphoto2 widget names, first its raw rows and
 * then the lookups built on them. The generic rows apply to all brands, and each maker's entry
 * adds its own property rows, known cases, and autofocus, live-view and manual-focus widgets.
 * widgetNames merges the two levels, with the more specific names first; the generic brand has no
 * entry of its own and is put together from all makers. The remaining lookups give the supported
 * properties, the full set of names, and the save target that a libgphoto2 choice text stands for.
 */
#include "kit/knowledge/HVTetherWidgetTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using B = HVTetherBrand;
using P = HVTetherPropertyID;
using Names = std::vector<std::string>;

TEST(HVTetherWidgetTable, GenericRows) {
  struct Case {
    P id;
    const char *name;
    const char *source;
  };
  const Case cases[] = {
      {P::shutterSpeed, "shutterspeed", "config:11776"},
      {P::aperture, "f-number", "config:11714"},
      {P::iso, "iso", "config:11615"},
      {P::whiteBalance, "whitebalance", "config:11634"},
      {P::exposureCompensation, "exposurecompensation", "config:11678"},
      {P::exposureMode, "expprogram", "config:11737"},
      {P::meteringMode, "exposuremetermode", "config:11761"},
      {P::focusMode, "focusmode", "config:11729"},
      {P::driveMode, "capturemode", "config:11751"},
      {P::imageQuality, "imagequality", "config:11721"},
      {P::imageSize, "imagesize", "config:11608"},
      {P::batteryLevel, "batterylevel", "config:11491"},
  };
  const auto &generic = HVTetherWidgetTable::generic();
  // Equal size plus a successful lookup of each case means that the table holds these rows and no
  // others.
  EXPECT_EQ(generic.size(), std::size(cases));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Stops here if a row is absent, so the failure shows the traced name and at is not called
    // with an unknown key.
    ASSERT_TRUE(generic.contains(c.id));
    // The inner braces are the row's list of names, here with one element. The source text is
    // compared too, so changing a reference in the table means changing it here.
    EXPECT_EQ(generic.at(c.id), (HVTetherWidgetRow{{c.name}, c.source}));
  }
  EXPECT_EQ(HVTetherWidgetTable::libgphoto2Version, "2.5.34");
}

// The shape of each maker's entry: how many property rows and known cases, and
// the autofocus, live-view and manual-focus widgets.
TEST(HVTetherWidgetTable, BrandEntries) {
  struct Case {
    B brand;
    std::size_t propertyRows;
    std::size_t knownCases;
    const char *autofocus;  // nullptr: no row
    const char *liveViewSwitch;
    const char *manualFocus;
  };
  // The columns are independent of each other: Leica has no property rows but two known cases,
  // while Sigma has two property rows and no known case. A nullptr means that the maker has no
  // such widget row.
  const Case cases[] = {
      {B::canon, 15, 3, "autofocusdrive", "viewfinder", "manualfocusdrive"},
      {B::nikon, 10, 3, "autofocusdrive", "viewfinder", "manualfocusdrive"},
      {B::sony, 12, 2, "autofocus", nullptr, "manualfocus"},
      {B::fujifilm, 7, 2, "autofocusdrive", nullptr, "manualfocusdrive"},
      {B::olympus, 9, 2, nullptr, nullptr, "manualfocusdrive"},
      {B::panasonic, 8, 2, nullptr, "viewfinder", "manualfocusdrive"},
      {B::pentax, 1, 2, nullptr, nullptr, nullptr},
      {B::leica, 0, 2, nullptr, nullptr, nullptr},
      {B::sigma, 2, 0, nullptr, nullptr, nullptr},
  };
  const auto &brands = HVTetherWidgetTable::brands();
  EXPECT_EQ(brands.size(), std::size(cases));
  // The generic brand must stay out of this map; its answers are assembled from the generic rows
  // and the makers' entries.
  EXPECT_FALSE(brands.contains(B::generic));
  // Turns an absent row into an empty list, the same form that expected gives for nullptr, so one
  // comparison serves both cases.
  const auto namesOf = [](const std::optional<HVTetherWidgetRow> &row) {
    return row ? row->names : Names{};
  };
  const auto expected = [](const char *name) { return name ? Names{name} : Names{}; };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.brand.rawValue());
    ASSERT_TRUE(brands.contains(c.brand));
    const HVTetherBrandWidgets &widgets = brands.at(c.brand);
    EXPECT_EQ(widgets.properties.size(), c.propertyRows);
    EXPECT_EQ(widgets.knownCases.size(), c.knownCases);
    EXPECT_EQ(namesOf(widgets.autofocus), expected(c.autofocus));
    EXPECT_EQ(namesOf(widgets.liveViewSwitch), expected(c.liveViewSwitch));
    EXPECT_EQ(namesOf(widgets.manualFocus), expected(c.manualFocus));
  }
}

// Texts with typographic characters must survive exactly as written.
TEST(HVTetherWidgetTable, TextsKeepTheirTypography) {
  const auto &brands = HVTetherWidgetTable::brands();
  EXPECT_EQ(brands.at(B::nikon).properties.at(P::shutterSpeed),
            (HVTetherWidgetRow{{"shutterspeed2"},
                               "config:11780 (DSLR / Z, \u201cthese cameras also have "
                               "PTP_DPC_ExposureTime\u201d), 11769\u201311770 (Nikon 1)"}));
  // Known cases are read by position, so reordering a maker's list breaks these checks even when
  // the texts are unchanged.
  EXPECT_EQ(brands.at(B::canon).knownCases.at(1),
            (HVTetherKnownCase{"Remote release (`eosremoterelease`: Press Half / Press Full / "
                               "Release\u2026) and movie mode (`eosmoviemode`) exist; Halvo fires "
                               "with trigger capture and focuses with `autofocusdrive`.",
                               "config:11455, 11462"}));
  EXPECT_EQ(brands.at(B::pentax).knownCases.at(0),
            (HVTetherKnownCase{
                "The K bodies of the list (K3, K1, K3 II, K70, KP \u201c(PTP Mode)\u201d) and the "
                "Ricoh GR III / IIIx are declared with no capture and no preview flag: with 2.5.34 "
                "Halvo offers download only (capabilities come from these abilities).",
                "library:2791\u20132793, 2801\u20132810"}));
  EXPECT_EQ(brands.at(B::sony).autofocus,
            (HVTetherWidgetRow{{"autofocus"},
                               "config:11422 (Auto-Focus = PTP_DPC_SONY_ShutterHalfRelease)"}));
  EXPECT_EQ(brands.at(B::leica).knownCases.at(0).source, "config (no PTP_VENDOR_GP_LEICA row)");
}

TEST(HVTetherWidgetTable, WidgetNames) {
  struct Case {
    P id;
    B brand;
    Names names;
  };
  // The order of the names is part of the result. Canon's exposure mode gives its own two names
  // and then the generic expprogram. Nikon's aperture row starts with f-number itself, so the
  // generic f-number is dropped as a repeat and aperture stays second. For the generic brand the
  // generic name leads: expprogram comes before Canon's two names, and expprogram2 follows. A
  // property without a generic row, such as colorTemperature, gives an empty list for a maker that
  // has no row for it.
  const Case cases[] = {
      // The brand's row first, then the generic row, without repeats.
      {P::shutterSpeed, B::nikon, {"shutterspeed2", "shutterspeed"}},
      {P::aperture, B::canon, {"aperture", "f-number"}},
      {P::aperture, B::fujifilm, {"aperture", "f-number"}},
      {P::aperture, B::nikon, {"f-number", "aperture"}},
      {P::aperture, B::sony, {"f-number"}},
      {P::focusMode, B::nikon, {"focusmode2", "focusmode"}},
      {P::imageQuality, B::canon, {"imageformat", "imagequality"}},
      {P::imageQuality, B::olympus, {"imageformat", "imagequality"}},
      {P::driveMode, B::canon, {"drivemode", "capturemode"}},
      {P::meteringMode, B::canon, {"meteringmode", "exposuremetermode"}},
      {P::exposureMode, B::canon, {"autoexposuremode", "autoexposuremodedial", "expprogram"}},
      {P::saveTarget, B::canon, {"capturetarget"}},
      {P::shotsRemaining, B::fujifilm, {"availableshots"}},
      // Only the generic row, or nothing at all.
      {P::whiteBalance, B::leica, {"whitebalance"}},
      {P::batteryLevel, B::sigma, {"batterylevel"}},
      {P::colorTemperature, B::nikon, {}},
      {P::shotsRemaining, B::sony, {}},
      {P::saveTarget, B::olympus, {}},
      {P::colorTemperature, B::leica, {}},
      // The generic brand adds every maker's names, in brand order.
      {P::exposureMode,
       B::generic,
       {"expprogram", "autoexposuremode", "autoexposuremodedial", "expprogram2"}},
      {P::shutterSpeed, B::generic, {"shutterspeed", "shutterspeed2"}},
      {P::aperture, B::generic, {"f-number", "aperture"}},
      {P::imageQuality, B::generic, {"imagequality", "imageformat"}},
      {P::driveMode, B::generic, {"capturemode", "drivemode"}},
      {P::focusMode, B::generic, {"focusmode", "focusmode2"}},
      {P::colorTemperature, B::generic, {"colortemperature"}},
      {P::saveTarget, B::generic, {"capturetarget"}},
      {P::shotsRemaining, B::generic, {"availableshots"}},
  };
  for (const Case &c : cases) {
    // Names the brand and the property together, because neither identifies a case alone.
    SCOPED_TRACE(std::string(c.brand.rawValue()) + " " + std::string(c.id.rawValue()));
    EXPECT_EQ(HVTetherWidgetTable::widgetNames(c.id, c.brand), c.names);
  }
}

TEST(HVTetherWidgetTable, PropertiesInIDOrder) {
  struct Case {
    B brand;
    std::vector<P> missing;
  };
  // The three properties that appear as missing are the ones without a generic row. The other
  // twelve are available for all brands through the generic table, even for Leica, which has no
  // property rows of its own.
  const Case cases[] = {
      {B::canon, {}},
      {B::nikon, {P::colorTemperature}},
      {B::sony, {P::shotsRemaining}},
      {B::fujifilm, {P::saveTarget}},
      {B::olympus, {P::saveTarget, P::shotsRemaining}},
      {B::panasonic, {P::shotsRemaining}},
      {B::pentax, {P::colorTemperature, P::saveTarget, P::shotsRemaining}},
      {B::leica, {P::colorTemperature, P::saveTarget, P::shotsRemaining}},
      {B::sigma, {P::colorTemperature, P::saveTarget, P::shotsRemaining}},
      {B::generic, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.brand.rawValue());
    // Built by filtering allCases, so the comparison covers the order as well as the content. A
    // property id added later is expected for all these brands until it is listed as missing.
    std::vector<P> expected;
    for (P id : HVTetherPropertyID::allCases())
      if (std::find(c.missing.begin(), c.missing.end(), id) == c.missing.end())
        expected.push_back(id);
    EXPECT_EQ(HVTetherWidgetTable::properties(c.brand), expected);
  }
}

TEST(HVTetherWidgetTable, AutofocusAndLiveViewSwitch) {
  struct Case {
    B brand;
    Names autofocus;
    std::optional<std::string> liveViewSwitch;
  };
  // The generic brand does not collect all makers' names here, unlike in widgetNames: its
  // autofocus list holds autofocusdrive but not Sony's autofocus. Autofocus gives a list that may
  // be empty, while the live-view switch is a single optional name.
  const Case cases[] = {
      {B::canon, {"autofocusdrive"}, "viewfinder"},
      {B::nikon, {"autofocusdrive"}, "viewfinder"},
      {B::sony, {"autofocus"}, std::nullopt},
      {B::fujifilm, {"autofocusdrive"}, std::nullopt},
      {B::olympus, {}, std::nullopt},
      {B::panasonic, {}, "viewfinder"},
      {B::pentax, {}, std::nullopt},
      {B::leica, {}, std::nullopt},
      {B::sigma, {}, std::nullopt},
      {B::generic, {"autofocusdrive"}, "viewfinder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.brand.rawValue());
    EXPECT_EQ(HVTetherWidgetTable::autofocusWidgets(c.brand), c.autofocus);
    EXPECT_EQ(HVTetherWidgetTable::liveViewSwitch(c.brand), c.liveViewSwitch);
  }
}

TEST(HVTetherWidgetTable, AllNames) {
  // The set reaches beyond the property rows and includes the autofocus, viewfinder and
  // manual-focus widgets. A name shared by several makers, such as manualfocusdrive, counts once.
  // A new widget name in any of those rows has to be added here too.
  const std::set<std::string> expected = {
      "aperture",
      "autoexposuremode",
      "autoexposuremodedial",
      "autofocus",
      "autofocusdrive",
      "availableshots",
      "batterylevel",
      "capturemode",
      "capturetarget",
      "colortemperature",
      "drivemode",
      "exposurecompensation",
      "exposuremetermode",
      "expprogram",
      "expprogram2",
      "f-number",
      "focusmode",
      "focusmode2",
      "imageformat",
      "imagequality",
      "imagesize",
      "iso",
      "manualfocus",
      "manualfocusdrive",
      "meteringmode",
      "shutterspeed",
      "shutterspeed2",
      "viewfinder",
      "whitebalance",
  };
  EXPECT_EQ(HVTetherWidgetTable::allNames(), expected);
}

TEST(HVTetherWidgetTable, SaveTargetFromLibgphoto2Choice) {
  struct Case {
    const char *choice;
    HVTetherSaveTarget target;
  };
  // Case does not matter, and "sdram" counts as RAM. RAM alone gives host, RAM together with card
  // gives both, and a text without RAM falls back to camera, even one that names no storage at
  // all, such as "Unknown value 0003". For "card+sdram" both words are present, so testing for RAM
  // alone would wrongly end at host.
  const Case cases[] = {
      {"Internal RAM", HVTetherSaveTarget::host},
      {"sdram", HVTetherSaveTarget::host},
      {"SDRAM", HVTetherSaveTarget::host},
      {"card+sdram", HVTetherSaveTarget::both},
      {"RAM + Card", HVTetherSaveTarget::both},
      {"CARD+RAM", HVTetherSaveTarget::both},
      {"Memory card", HVTetherSaveTarget::camera},
      {"card", HVTetherSaveTarget::camera},
      {"", HVTetherSaveTarget::camera},
      {"Unknown value 0003", HVTetherSaveTarget::camera},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.choice);
    EXPECT_EQ(HVTetherWidgetTable::saveTargetFromLibgphoto2Choice(c.choice), c.target);
  }
}

}  // namespace
