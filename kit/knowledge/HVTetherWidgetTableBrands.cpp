// The nine makers' rows of the widget table, kept as data: rows, names and
// source references are the tables' content and are read as written.
#include "kit/knowledge/HVTetherWidgetTable.h"

namespace {

using P = HVTetherPropertyID;

// clang-format off

HVTetherBrandWidgets canonWidgets() {
  // Order inside a names list matters, since widgetNames tries them as written and appends the
  // generic row. Exposure mode thus gives autoexposuremode, autoexposuremodedial, expprogram, and
  // drive mode gives drivemode, capturemode. A row that repeats the generic name, such as
  // shutterspeed, adds no second entry. The rows for colorTemperature, saveTarget and
  // shotsRemaining have no generic counterpart, so removing one takes the property away from Canon
  // altogether. The designated initialisers must keep the order of the struct's fields.
  return {
      .properties =
          {
              {P::shutterSpeed, {{"shutterspeed"}, "config:11777, 11784 (EOS)"}},
              {P::aperture, {{"aperture"}, "config:11763, 11767 (EOS)"}},
              {P::iso, {{"iso"}, "config:11613, 11617 (EOS)"}},
              {P::whiteBalance, {{"whitebalance"}, "config:11628, 11629 (EOS)"}},
              {P::colorTemperature, {{"colortemperature"}, "config:11630"}},
              {P::exposureCompensation, {{"exposurecompensation"}, "config:11680, 11681"}},
              {P::exposureMode, {{"autoexposuremode", "autoexposuremodedial"}, "config:11755, 11756"}},
              {P::meteringMode, {{"meteringmode"}, "config:11790, 11791"}},
              {P::focusMode, {{"focusmode"}, "config:11733"}},
              {P::driveMode, {{"drivemode"}, "config:11757"}},
              {P::imageQuality, {{"imageformat", "imagequality"}, "config:11600, 11601 (imageformat), 11598 (imagequality)"}},
              {P::imageSize, {{"imagesize"}, "config:11612"}},
              {P::saveTarget, {{"capturetarget"}, "config:11585"}},
              {P::batteryLevel, {{"batterylevel"}, "config:11492"}},
              {P::shotsRemaining, {{"availableshots"}, "config:11512"}},
          },
      .autofocus = HVTetherWidgetRow{{"autofocusdrive"}, "config:11436 (Drive Canon DSLR Autofocus, PTP_OC_CANON_EOS_DoAf)"},
      .liveViewSwitch = HVTetherWidgetRow{{"viewfinder"}, "config:11452 (Canon EOS Viewfinder)"},
      .manualFocus = HVTetherWidgetRow{{"manualfocusdrive"}, "config:11442"},
      .knownCases =
          {
              {"Live view: gp_camera_capture_preview switches the EVF on by itself (EVFMode = 1) and prepares capture; the `viewfinder` widget switches it off (Halvo sets 0 when the live view stops); camera_exit ends the viewfinder mode.",
               "library:3618–3640, 3266–3276"},
              {"Remote release (`eosremoterelease`: Press Half / Press Full / Release…) and movie mode (`eosmoviemode`) exist; Halvo fires with trigger capture and focuses with `autofocusdrive`.",
               "config:11455, 11462"},
              {"Capture target: “Internal RAM” (sdram) or “Memory card”; unset = sdram.",
               "config:10697–10710; library:6263"},
          },
  };
}

// Focus mode puts focusmode2 first because, as its source note says, Nikon DSLRs have both widgets
// and this one is the Nikon AF mode. Shutter speed names only shutterspeed2, yet shutterspeed is
// still tried second through the generic row. Exposure compensation, metering, drive mode and
// battery have no row here and resolve through the generic table; colorTemperature is in neither,
// so properties() leaves it out for Nikon.
HVTetherBrandWidgets nikonWidgets() {
  return {
      .properties =
          {
              {P::shutterSpeed, {{"shutterspeed2"}, "config:11780 (DSLR / Z, “these cameras also have PTP_DPC_ExposureTime”), 11769–11770 (Nikon 1)"}},
              {P::aperture, {{"f-number", "aperture"}, "config:11714 (standard), 11768 (Nikon 1)"}},
              {P::iso, {{"iso"}, "config:11622 (Nikon 1) + 11615 (standard)"}},
              {P::whiteBalance, {{"whitebalance"}, "config:11634 (standard), 11635 (Nikon 1)"}},
              {P::exposureMode, {{"expprogram", "expprogram2"}, "config:11737 (standard), 11739 (Nikon 1)"}},
              {P::focusMode, {{"focusmode2", "focusmode"}, "config:11732 (Nikon AF mode, “Nikon DSLR have both”), 11729"}},
              {P::imageQuality, {{"imagequality"}, "config:11932–12016 (per-model menus)"}},
              {P::imageSize, {{"imagesize"}, "config:11608 (standard), 11610 (Nikon 1)"}},
              {P::saveTarget, {{"capturetarget"}, "config:11583"}},
              {P::shotsRemaining, {{"availableshots"}, "config:11513"}},
          },
      .autofocus = HVTetherWidgetRow{{"autofocusdrive"}, "config:11435 (Drive Nikon DSLR Autofocus, PTP_OC_NIKON_AfDrive)"},
      .liveViewSwitch = HVTetherWidgetRow{{"viewfinder"}, "config:11454 (Nikon Viewfinder, PTP_OC_NIKON_StartLiveView)"},
      .manualFocus = HVTetherWidgetRow{{"manualfocusdrive"}, "config:11439"},
      .knownCases =
          {
              {"`autofocus` on Nikon is a virtual on/off for autofocus DURING capture, not an AF drive: Halvo never uses it as the AF button (only `autofocusdrive`).",
               "config:11584"},
              {"Capture target: “Internal RAM” = SDRAM capture, the file only goes to the computer; “Memory card” = kept on the card; unset = sdram.",
               "config:9294–9298, 10697–10710"},
              {"The AF area can be moved (`changeafarea`); not used by Halvo yet.",
               "config:11440"},
          },
  };
}

// The autofocus widget here is "autofocus", a name that on Nikon means a setting during capture
// and not a drive, so names must not be carried over from one maker to another. The empty
// liveViewSwitch makes the lookup of the same name return nothing. The three capture targets pass
// through saveTargetFromLibgphoto2Choice as sdram to host, card to camera and card+sdram to both.
HVTetherBrandWidgets sonyWidgets() {
  return {
      .properties =
          {
              {P::shutterSpeed, {{"shutterspeed"}, "config:11786"}},
              {P::aperture, {{"f-number"}, "config:11712, 11713"}},
              {P::iso, {{"iso"}, "config:11618, 11620, 11621"}},
              {P::colorTemperature, {{"colortemperature"}, "config:11632"}},
              {P::exposureCompensation, {{"exposurecompensation"}, "config:11675–11677"}},
              {P::exposureMode, {{"expprogram"}, "config:11738"}},
              {P::focusMode, {{"focusmode"}, "config:11728"}},
              {P::driveMode, {{"capturemode"}, "config:11752"}},
              {P::imageQuality, {{"imagequality"}, "config:11719, 11720"}},
              {P::imageSize, {{"imagesize"}, "config:11611"}},
              {P::saveTarget, {{"capturetarget"}, "config:11587"}},
              {P::batteryLevel, {{"batterylevel"}, "config:11493"}},
          },
      .autofocus = HVTetherWidgetRow{{"autofocus"}, "config:11422 (Auto-Focus = PTP_DPC_SONY_ShutterHalfRelease)"},
      .liveViewSwitch = std::nullopt,
      .manualFocus = HVTetherWidgetRow{{"manualfocus"}, "config:11423"},
      .knownCases =
          {
              {"Capture target choices are sdram / card / card+sdram (the last = both).",
               "config:10756–10758"},
              {"Some bodies (ILCE-1 among them) need about 3 s after the session opens before they can capture.",
               "library:4948–4970 (camera_sony_capture)"},
          },
  };
}

// Aperture and image quality each list two names whose second one is also the generic name, so
// widgetNames returns exactly those two, in this order. White balance and the exposure mode have
// no row and come from the generic table. There is no saveTarget row here or there, so widgetNames
// returns an empty list for it and properties() omits it.
HVTetherBrandWidgets fujifilmWidgets() {
  return {
      .properties =
          {
              {P::shutterSpeed, {{"shutterspeed"}, "config:11775, 11785"}},
              {P::aperture, {{"aperture", "f-number"}, "config:11764, 11714"}},
              {P::iso, {{"iso"}, "config:11614"}},
              {P::colorTemperature, {{"colortemperature"}, "config:11631"}},
              {P::driveMode, {{"capturemode"}, "config:11753"}},
              {P::imageQuality, {{"imageformat", "imagequality"}, "config:11604, 11721"}},
              {P::shotsRemaining, {{"availableshots"}, "config:11514 (free SDRAM images)"}},
          },
      .autofocus = HVTetherWidgetRow{{"autofocusdrive"}, "config:11437 (Drive Fuji Autofocus)"},
      .liveViewSwitch = std::nullopt,
      .manualFocus = HVTetherWidgetRow{{"manualfocusdrive"}, "config:11446"},
      .knownCases =
          {
              {"The focus point is readable (`focuspoint`), not used by Halvo yet.",
               "config:11447"},
              {"X-Pro2: the driver notes that it sends only one event for the first capture.",
               "library:5418"},
          },
  };
}

// With autofocus empty, autofocusWidgets returns an empty list, which agrees with the first known
// case below. Image quality tries imageformat and then the generic imagequality. Neither
// saveTarget nor shotsRemaining has a row here or in the generic table, so both are missing from
// this maker's properties.
HVTetherBrandWidgets olympusWidgets() {
  return {
      .properties =
          {
              {P::shutterSpeed, {{"shutterspeed"}, "config:11783"}},
              {P::aperture, {{"aperture"}, "config:11762"}},
              {P::iso, {{"iso"}, "config:11623"}},
              {P::whiteBalance, {{"whitebalance"}, "config:11627"}},
              {P::colorTemperature, {{"colortemperature"}, "config:11633"}},
              {P::exposureCompensation, {{"exposurecompensation"}, "config:11674"}},
              {P::meteringMode, {{"exposuremetermode"}, "config:11760"}},
              {P::focusMode, {{"focusmode"}, "config:11730"}},
              {P::imageQuality, {{"imageformat"}, "config:11599"}},
          },
      .autofocus = std::nullopt,
      .liveViewSwitch = std::nullopt,
      .manualFocus = HVTetherWidgetRow{{"manualfocusdrive"}, "config:11444"},
      .knownCases =
          {
              {"No autofocus-drive widget in the OM-D rows: Halvo's AF button stays off.",
               "config:11416–11470"},
              {"No capture-target widget: the driver reads the body's capture target itself at capture.",
               "library:5640"},
          },
  };
}

// Autofocus and the live view switch are looked up independently: autofocusWidgets gives an empty
// list here while liveViewSwitch gives viewfinder. Settings without a row, such as focus mode and
// image size, use the generic names. Of the three properties the generic table lacks,
// shotsRemaining is the one that stays unavailable.
HVTetherBrandWidgets panasonicWidgets() {
  return {
      .properties =
          {
              {P::shutterSpeed, {{"shutterspeed"}, "config:11778"}},
              {P::aperture, {{"f-number"}, "config:11715"}},
              {P::iso, {{"iso"}, "config:11624"}},
              {P::whiteBalance, {{"whitebalance"}, "config:11683"}},
              {P::colorTemperature, {{"colortemperature"}, "config:11684"}},
              {P::exposureCompensation, {{"exposurecompensation"}, "config:11682"}},
              {P::imageQuality, {{"imageformat"}, "config:11605"}},
              {P::saveTarget, {{"capturetarget"}, "config:11586"}},
          },
      .autofocus = std::nullopt,
      .liveViewSwitch = HVTetherWidgetRow{{"viewfinder"}, "config:11453 (Panasonic Viewfinder)"},
      .manualFocus = HVTetherWidgetRow{{"manualfocusdrive"}, "config:11445"},
      .knownCases =
          {
              {"No autofocus-drive widget: Halvo's AF button stays off.",
               "config:11416–11470"},
              {"Every Panasonic model of the list is marked trigger-capture capable.",
               "library:3139–3141"},
          },
  };
}

// The single row repeats the generic widget name, so every name list for this maker equals the
// generic one; what the row adds is its source reference. Rows tell which names to try, not what a
// body can do: as the first known case notes, capabilities come from the abilities libgphoto2
// declares.
HVTetherBrandWidgets pentaxWidgets() {
  return {
      .properties =
          {
              {P::shutterSpeed, {{"shutterspeed"}, "config:11787 (PTP_DPC_RICOH_ShutterSpeed)"}},
          },
      .autofocus = std::nullopt,
      .liveViewSwitch = std::nullopt,
      .manualFocus = std::nullopt,
      .knownCases =
          {
              {"The K bodies of the list (K3, K1, K3 II, K70, KP “(PTP Mode)”) and the Ricoh GR III / IIIx are declared with no capture and no preview flag: with 2.5.34 Halvo offers download only (capabilities come from these abilities).",
               "library:2791–2793, 2801–2810"},
              {"White balance has Pentax-specific values in the standard widget.",
               "config:1494–1500"},
          },
  };
}

// With no rows, brandRow returns null for each property and all names come from the generic table.
// The entry still matters, because it carries the known cases, which a missing entry could not.
HVTetherBrandWidgets leicaWidgets() {
  return {
      .properties =
          {},
      .autofocus = std::nullopt,
      .liveViewSwitch = std::nullopt,
      .manualFocus = std::nullopt,
      .knownCases =
          {
              {"No Leica-specific widget in the tables: only the standard PTP rows apply.",
               "config (no PTP_VENDOR_GP_LEICA row)"},
              {"M9 and M11 Monochrom: capture, no preview; SL (Typ 601), Q3, SL3: capture and preview.",
               "library:2869–2877"},
          },
  };
}

// Aperture resolves to aperture followed by the generic f-number, while shutterspeed equals the
// generic name and appears once. The list of known cases is empty, so a reader of the table has to
// cope with a maker that has none.
HVTetherBrandWidgets sigmaWidgets() {
  return {
      .properties =
          {
              {P::shutterSpeed, {{"shutterspeed"}, "config:11788"}},
              {P::aperture, {{"aperture"}, "config:11789"}},
          },
      .autofocus = std::nullopt,
      .liveViewSwitch = std::nullopt,
      .manualFocus = std::nullopt,
      .knownCases =
          {},
  };
}

// clang-format on

}  // namespace

// brandRow hands out pointers to rows inside this map. They stay valid because the table is a
// constant static that is returned by reference and never changed after it is built; returning a
// copy would leave those pointers dangling.
const std::map<HVTetherBrand, HVTetherBrandWidgets> &HVTetherWidgetTable::brands() {
  // Filling the map inside an immediately called lambda lets the finished table be const. The
  // language runs the initialisation once, even when several threads arrive together.
  static const std::map<HVTetherBrand, HVTetherBrandWidgets> table = [] {
    std::map<HVTetherBrand, HVTetherBrandWidgets> t;
    // The order of these lines has no effect, since the map sorts by brand, and emplace keeps the
    // first entry if a brand is given twice. A maker left out here would fall back to the generic
    // rows and have no autofocus widget and no live view switch. Each entry also feeds the generic
    // brand's lists: Nikon's row is what adds shutterspeed2 to the names tried on a camera of
    // unknown make.
    t.emplace(HVTetherBrand::canon, canonWidgets());
    t.emplace(HVTetherBrand::nikon, nikonWidgets());
    t.emplace(HVTetherBrand::sony, sonyWidgets());
    t.emplace(HVTetherBrand::fujifilm, fujifilmWidgets());
    t.emplace(HVTetherBrand::olympus, olympusWidgets());
    t.emplace(HVTetherBrand::panasonic, panasonicWidgets());
    t.emplace(HVTetherBrand::pentax, pentaxWidgets());
    t.emplace(HVTetherBrand::leica, leicaWidgets());
    t.emplace(HVTetherBrand::sigma, sigmaWidgets());
    return t;
  }();
  return table;
}
