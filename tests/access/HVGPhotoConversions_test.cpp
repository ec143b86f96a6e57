/*
 * Tests how libgphoto2's configuration widgets, camera abilities, events, storage records and file
 * records are turned into dictionaries. No camera is needed: the widget tree is built through the
 * library's own calls, and the plain C structures are zeroed and then filled by hand. Where a
 * result is dumped to JSON it is compared as a whole string, so an extra key, a missing key or a
 * changed number type fails the test. The tests build their own input and share no state.
 */
#include "access/HVGPhotoConversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Freeing the root is enough: gp_widget_free also frees the children below it, so a tree has one
// owner and pointers to inner widgets are borrowed.
struct WidgetDeleter {
  void operator()(CameraWidget *widget) const { gp_widget_free(widget); }
};
using WidgetTree = std::unique_ptr<CameraWidget, WidgetDeleter>;

// The appended widget belongs to its parent, so the returned pointer must not be freed and is good
// only as long as the tree is.
CameraWidget *child(CameraWidget *parent, CameraWidgetType type, const char *name,
                    const char *label = "") {
  CameraWidget *widget = nullptr;
  gp_widget_new(type, label, &widget);
  gp_widget_set_name(widget, name);
  gp_widget_append(parent, widget);
  return widget;
}

// A configuration tree as a PTP camera reports one, built with libgphoto2's API.
WidgetTree cameraTree() {
  CameraWidget *root = nullptr;
  gp_widget_new(GP_WIDGET_WINDOW, "Camera and Driver Configuration", &root);
  gp_widget_set_name(root, "main");
  CameraWidget *settings = child(root, GP_WIDGET_SECTION, "settings", "Camera Settings");
  CameraWidget *range = child(settings, GP_WIDGET_RANGE, "zoom", "Zoom");
  gp_widget_set_range(range, 0, 10, 0.5);
  // gp_widget_set_value takes an untyped pointer and reads it according to the widget's type: a
  // float for a range, an int for a toggle or a date, characters for text and choices. A double
  // here would be misread.
  float zoom = 1.5;
  gp_widget_set_value(range, &zoom);
  CameraWidget *toggle = child(settings, GP_WIDGET_TOGGLE, "autofocus", "Autofocus");
  int on = 1;
  gp_widget_set_value(toggle, &on);
  CameraWidget *text = child(settings, GP_WIDGET_TEXT, "batterylevel", "Battery Level");
  gp_widget_set_value(text, "50%");
  gp_widget_set_readonly(text, 1);
  child(settings, GP_WIDGET_SECTION, "empty", "Nothing here");
  CameraWidget *capture = child(root, GP_WIDGET_SECTION, "capturesettings", "Capture Settings");
  CameraWidget *radio = child(capture, GP_WIDGET_RADIO, "f-number", "F-Number");
  // The empty choice in the middle must be dropped: the expected entry lists f/2.8 and f/4.
  for (const char *choice : {"f/2.8", "", "f/4"})
    gp_widget_add_choice(radio, choice);
  gp_widget_set_value(radio, "f/4");
  CameraWidget *menu = child(capture, GP_WIDGET_MENU, "iso");  // no value, no choices
  (void)menu;
  child(capture, GP_WIDGET_BUTTON, "autofocusdrive", "Drive Nikon DSLR Autofocus");
  CameraWidget *date = child(root, GP_WIDGET_DATE, "datetime", "Camera Date and Time");
  int when = 1700000000;
  gp_widget_set_value(date, &when);
  // From here the deleter owns the root and, through it, the widgets appended above.
  return WidgetTree(root);
}

TEST(HVGPhotoConversionsTest, FlattensATreeDepthFirst) {
  WidgetTree tree = cameraTree();
  std::vector<HVBridgeDictionary> entries = HVGPhotoConversions::flattenWidget(tree.get());
  // The tree has eleven widgets; the window and the three sections give no entry, which leaves
  // seven. A widget without a value gets no value key, as with iso, while a menu without choices
  // still gets an empty list.
  std::vector<std::string> expected = {
      R"j({"label":"Zoom","max":10.0,"min":0.0,"name":"zoom","readonly":false,"step":0.5,"type":"range","value":"1.5"})j",
      R"j({"label":"Autofocus","name":"autofocus","readonly":false,"type":"toggle","value":"1"})j",
      R"j({"label":"Battery Level","name":"batterylevel","readonly":true,"type":"text","value":"50%"})j",
      R"j({"choices":["f/2.8","f/4"],"label":"F-Number","name":"f-number","readonly":false,"type":"radio","value":"f/4"})j",
      R"j({"choices":[],"label":"","name":"iso","readonly":false,"type":"menu"})j",
      R"j({"label":"Drive Nikon DSLR Autofocus","name":"autofocusdrive","readonly":false,"type":"button"})j",
      R"j({"label":"Camera Date and Time","name":"datetime","readonly":false,"type":"date","value":"1700000000"})j",
  };
  // Stops the test on a mismatch, because the loop indexes both vectors with the same i.
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].toJSON().dump(), expected[i]);
}

TEST(HVGPhotoConversionsTest, ASectionWithoutChildrenGivesNoEntry) {
  CameraWidget *section = nullptr;
  gp_widget_new(GP_WIDGET_SECTION, "Empty", &section);
  WidgetTree tree(section);
  EXPECT_TRUE(HVGPhotoConversions::flattenWidget(tree.get()).empty());
  // A null widget reads like an empty section.
  EXPECT_TRUE(HVGPhotoConversions::flattenWidget(nullptr).empty());
}

TEST(HVGPhotoConversionsTest, RangeValuesReadAsPercentG) {
  struct Case {
    double value;
    const char *text;
  };
  // %g keeps six significant digits, so 1234567 is rounded and switches to an exponent. 0.0001 is
  // the smallest power of ten it still writes without one.
  const Case cases[] = {
      {1.5, "1.5"},      {0, "0"}, {-3, "-3"}, {0.333333343, "0.333333"}, {1234567, "1.23457e+06"},
      {0.0001, "0.0001"}};
  for (const Case &c : cases)
    EXPECT_EQ(HVGPhotoConversions::shortDecimal(c.value), c.text);
}

TEST(HVGPhotoConversionsTest, AbilitiesDictionary) {
  CameraAbilities a;
  // Fields not set below stay zero, so the capabilities expected as false are those whose bits
  // were never set.
  std::memset(&a, 0, sizeof a);
  std::strcpy(a.model, "Sony Alpha-A7 IV (PC Control)");
  // One past 3, the last status named in the loop below, so it must read as unknown.
  a.status = static_cast<CameraDriverStatus>(4);
  // The port names come out in the converter's own order, USB first, not in the order of these
  // flags.
  a.port = static_cast<GPPortType>(GP_PORT_PTPIP | GP_PORT_USB);
  // The ids are written as decimal numbers: 0x054c is 1356 and 0x0da7 is 3495.
  a.usb_vendor = 0x054c;
  a.usb_product = 0x0da7;
  a.operations = static_cast<CameraOperation>(GP_OPERATION_CAPTURE_IMAGE | GP_OPERATION_CONFIG |
                                              GP_OPERATION_TRIGGER_CAPTURE);
  a.file_operations = GP_FILE_OPERATION_DELETE;
  a.device_type = GP_DEVICE_STILL_CAMERA;
  EXPECT_EQ(
      HVGPhotoConversions::abilities(a).toJSON().dump(),
      R"j({"capture_image":true,"capture_preview":false,"config":true,"delete_files":true,)j"
      R"j("file_preview":false,"model":"Sony Alpha-A7 IV (PC Control)","ports":["usb","ptpip"],)j"
      R"j("status":"unknown","still_camera":true,"trigger_capture":true,"usb_product":3495,)j"
      R"j("usb_vendor":1356})j");

  struct StatusCase {
    int status;
    const char *name;
  };
  for (StatusCase c : {StatusCase{0, "production"}, StatusCase{1, "testing"},
                       StatusCase{2, "experimental"}, StatusCase{3, "deprecated"}}) {
    a.status = static_cast<CameraDriverStatus>(c.status);
    EXPECT_EQ(HVGPhotoConversions::abilities(a).text("status"), c.name);
  }
  // 0xFF sets eight bits but seven names are expected, so a bit without a name is passed over.
  a.port = static_cast<GPPortType>(0xFF);
  a.device_type = GP_DEVICE_AUDIO_PLAYER;
  HVBridgeDictionary all = HVGPhotoConversions::abilities(a);
  EXPECT_EQ(all.toJSON()["ports"].dump(),
            R"j(["usb","ptpip","ip","serial","disk","usbdiskdirect","usbscsi"])j");
  EXPECT_EQ(all.boolean("still_camera"), false);
}

TEST(HVGPhotoConversionsTest, EventDictionaries) {
  CameraFilePath path;
  std::memset(&path, 0, sizeof path);
  std::strcpy(path.folder, "/store_00010001/DCIM/100CANON");
  std::strcpy(path.name, "IMG_0001.JPG");
  const char *text = "PTP Property d1a2 changed";
  const std::string folderAndName =
      R"j("folder":"/store_00010001/DCIM/100CANON","name":"IMG_0001.JPG",)j";
  struct Case {
    int type;
    // What this points to depends on the type: a string for an unknown event, a CameraFilePath for
    // file and folder events. With null, the keys read from it are left out.
    const void *data;
    std::string json;
  };
  const Case cases[] = {
      {GP_EVENT_UNKNOWN, text, R"j({"text":"PTP Property d1a2 changed","type":"unknown"})j"},
      {GP_EVENT_UNKNOWN, nullptr, R"j({"type":"unknown"})j"},
      {GP_EVENT_TIMEOUT, nullptr, R"j({"type":"timeout"})j"},
      {GP_EVENT_FILE_ADDED, &path, "{" + folderAndName + R"j("type":"file_added"})j"},
      {GP_EVENT_FOLDER_ADDED, &path, "{" + folderAndName + R"j("type":"folder_added"})j"},
      {GP_EVENT_FILE_ADDED, nullptr, R"j({"type":"file_added"})j"},
      {GP_EVENT_CAPTURE_COMPLETE, nullptr, R"j({"type":"capture_complete"})j"},
      {GP_EVENT_FILE_CHANGED, &path, "{" + folderAndName + R"j("type":"file_changed"})j"},
      {7, text, R"j({"type":"unknown"})j"},
      // StoreFull, which libgphoto2 passes on as an unknown event.
      {GP_EVENT_UNKNOWN, "PTP Event 400a, Param1 00010001",
       R"j({"text":"PTP Event 400a, Param1 00010001","type":"store_full"})j"},
      {GP_EVENT_UNKNOWN, "PTP Event 4004, Param1 00010001",
       R"j({"text":"PTP Event 4004, Param1 00010001","type":"unknown"})j"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(HVGPhotoConversions::event(c.type, c.data).toJSON().dump(), c.json);
  }
}

TEST(HVGPhotoConversionsTest, StorageAndFileInfoFollowPresenceBits) {
  CameraStorageInformation s;
  std::memset(&s, 0, sizeof s);
  std::strcpy(s.basedir, "/store_00020001");
  std::strcpy(s.description, "SDRAM");
  s.type = GP_STORAGEINFO_ST_FIXED_RAM;
  s.fields =
      static_cast<CameraStorageInfoFields>(GP_STORAGEINFO_BASE | GP_STORAGEINFO_STORAGETYPE |
                                           GP_STORAGEINFO_LABEL | GP_STORAGEINFO_DESCRIPTION);
  EXPECT_EQ(
      HVGPhotoConversions::storage(s).toJSON().dump(),
      R"j({"base":"/store_00020001","description":"SDRAM","type":3})j");  // empty label left out
  // The base, description and type still hold their values from above, but without their bits they
  // must not appear.
  s.fields = GP_STORAGEINFO_LABEL;
  std::strcpy(s.label, "Card 1");
  EXPECT_EQ(HVGPhotoConversions::storage(s).toJSON().dump(), R"j({"label":"Card 1"})j");

  CameraFileInfo info;
  std::memset(&info, 0, sizeof info);
  // Larger than 32 bits can hold (4294967295), so a truncated size would show.
  info.file.size = 5000000000ull;
  info.file.mtime = 1700000000;
  // Size and time are filled in, but no presence bit is set yet, so the result is empty.
  EXPECT_TRUE(HVGPhotoConversions::fileInfo(info).empty());
  info.file.fields = static_cast<CameraFileInfoFields>(GP_FILE_INFO_SIZE | GP_FILE_INFO_MTIME);
  EXPECT_EQ(HVGPhotoConversions::fileInfo(info).toJSON().dump(),
            R"j({"mtime":1700000000.0,"size":5000000000})j");
}

}  // namespace
