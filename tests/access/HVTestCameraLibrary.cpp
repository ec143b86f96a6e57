// A camera library for libgphoto2, loaded from a camlibs folder of the tests: two
// models on "disk:" ports. "Halvo Test Camera" opens and offers a configuration
// tree with every kind of widget; it counts the writes it receives in the
// read-only text "writes", so a test sees whether libgphoto2 ever reached it.
// "Halvo Claimed Camera" fails its start the way a USB camera held by another
// program does. The test camera's card holds one file, "/NOSIZE.JPG", whose
// information gives no size, as some camera libraries' does.
#include <dlfcn.h>
#include <gphoto2/gphoto2-library.h>
#include <gphoto2/gphoto2.h>

#include <cstring>
#include <string>

namespace {

constexpr const char *kTestModel = "Halvo Test Camera";
constexpr const char *kClaimedModel = "Halvo Claimed Camera";

// The camera's settings; one camera at a time is enough for the tests.
struct Settings {
  float zoom = 1.5f;
  int stabilizer = 1;
  std::string owner = "studio";
  int writes = 0;
} settings;

CameraWidget *make(CameraWidgetType type, const char *name, const char *label) {
  CameraWidget *widget = nullptr;
  gp_widget_new(type, label, &widget);
  gp_widget_set_name(widget, name);
  return widget;
}

// One widget by name, standalone (the caller frees it); nothing for other names.
CameraWidget *widgetNamed(const std::string &name) {
  if (name == "zoom") {
    CameraWidget *zoom = make(GP_WIDGET_RANGE, "zoom", "Zoom");
    gp_widget_set_range(zoom, 1, 4, 0.5);
    gp_widget_set_value(zoom, &settings.zoom);
    return zoom;
  }
  if (name == "stabilizer") {
    CameraWidget *stabilizer = make(GP_WIDGET_TOGGLE, "stabilizer", "Stabilizer");
    gp_widget_set_value(stabilizer, &settings.stabilizer);
    return stabilizer;
  }
  if (name == "owner") {
    CameraWidget *owner = make(GP_WIDGET_TEXT, "owner", "Owner");
    gp_widget_set_value(owner, settings.owner.c_str());
    return owner;
  }
  if (name == "writes") {
    CameraWidget *writes = make(GP_WIDGET_TEXT, "writes", "Writes");
    gp_widget_set_value(writes, std::to_string(settings.writes).c_str());
    gp_widget_set_readonly(writes, 1);
    return writes;
  }
  if (name == "empty") return make(GP_WIDGET_SECTION, "empty", "Nothing here");
  if (name == "autofocusdrive") return make(GP_WIDGET_BUTTON, "autofocusdrive", "Drive Autofocus");
  return nullptr;
}

int getConfig(Camera *, CameraWidget **window, GPContext *) {
  *window = make(GP_WIDGET_WINDOW, "main", "Test Camera Configuration");
  CameraWidget *section = make(GP_WIDGET_SECTION, "settings", "Settings");
  gp_widget_append(*window, section);
  for (const char *name : {"zoom", "stabilizer", "owner", "writes"}) {
    gp_widget_append(section, widgetNamed(name));
  }
  gp_widget_append(*window, widgetNamed("empty"));
  CameraWidget *actions = make(GP_WIDGET_SECTION, "actions", "Actions");
  gp_widget_append(*window, actions);
  gp_widget_append(actions, widgetNamed("autofocusdrive"));
  return GP_OK;
}

int getSingleConfig(Camera *, const char *name, CameraWidget **widget, GPContext *) {
  *widget = widgetNamed(name);
  return *widget ? GP_OK : GP_ERROR_BAD_PARAMETERS;
}

// Takes the value of one written widget into the settings.
void take(const std::string &name, CameraWidget *widget) {
  if (name == "zoom") gp_widget_get_value(widget, &settings.zoom);
  if (name == "stabilizer") gp_widget_get_value(widget, &settings.stabilizer);
  const char *owner = nullptr;
  if (name == "owner" && gp_widget_get_value(widget, &owner) == GP_OK && owner) {
    settings.owner = owner;
  }
}

int setSingleConfig(Camera *, const char *name, CameraWidget *widget, GPContext *) {
  ++settings.writes;
  take(name, widget);
  return GP_OK;
}

int setConfig(Camera *, CameraWidget *window, GPContext *) {
  ++settings.writes;
  for (const char *name : {"zoom", "stabilizer", "owner"}) {
    CameraWidget *widget = nullptr;
    if (gp_widget_get_child_by_name(window, name, &widget) == GP_OK) take(name, widget);
  }
  return GP_OK;
}

// The one file on the card.
constexpr const char *kSizelessFile = "NOSIZE.JPG";
constexpr char kSizelessBytes[] = "\xFF\xD8 not much of a picture \xFF\xD9";

int listFiles(CameraFilesystem *, const char *folder, CameraList *list, void *, GPContext *) {
  if (std::strcmp(folder, "/") == 0) gp_list_append(list, kSizelessFile, nullptr);
  return GP_OK;
}

int fileInfo(CameraFilesystem *, const char *, const char *, CameraFileInfo *info, void *,
             GPContext *) {
  std::memset(info, 0, sizeof *info);
  info->file.fields = GP_FILE_INFO_TYPE;
  std::strcpy(info->file.type, GP_MIME_JPEG);
  return GP_OK;
}

int fileBytes(CameraFilesystem *, const char *, const char *filename, CameraFileType type,
              CameraFile *file, void *, GPContext *) {
  if (type != GP_FILE_TYPE_NORMAL || std::strcmp(filename, kSizelessFile) != 0)
    return GP_ERROR_FILE_NOT_FOUND;
  return gp_file_append(file, kSizelessBytes, sizeof kSizelessBytes - 1);
}

CameraFilesystemFuncs filesystemFuncs = [] {
  CameraFilesystemFuncs funcs;
  std::memset(&funcs, 0, sizeof funcs);
  funcs.file_list_func = listFiles;
  funcs.get_info_func = fileInfo;
  funcs.get_file_func = fileBytes;
  return funcs;
}();

CameraAbilities model(const char *name) {
  CameraAbilities a;
  std::memset(&a, 0, sizeof a);
  std::strcpy(a.model, name);
  a.status = GP_DRIVER_STATUS_TESTING;
  a.port = GP_PORT_DISK;
  a.operations = GP_OPERATION_CONFIG;
  a.device_type = GP_DEVICE_STILL_CAMERA;
  return a;
}

}  // namespace

extern "C" {

int camera_id(CameraText *id) {
  std::strcpy(id->text, "halvo-test-camera");
  return GP_OK;
}

int camera_abilities(CameraAbilitiesList *list) {
  // Counted in the test program's hv_test_camlib_abilities_loads, when it has one.
  if (auto *loads = static_cast<int *>(dlsym(RTLD_DEFAULT, "hv_test_camlib_abilities_loads")))
    ++*loads;
  gp_abilities_list_append(list, model(kTestModel));
  gp_abilities_list_append(list, model(kClaimedModel));
  return GP_OK;
}

int camera_init(Camera *camera, GPContext *context) {
  CameraAbilities a;
  gp_camera_get_abilities(camera, &a);
  if (std::strcmp(a.model, kClaimedModel) == 0) {
    gp_context_error(context, "the interface is held by another program");
    return GP_ERROR_IO_USB_CLAIM;
  }
  settings = Settings();
  camera->functions->get_config = getConfig;
  camera->functions->set_config = setConfig;
  camera->functions->get_single_config = getSingleConfig;
  camera->functions->set_single_config = setSingleConfig;
  return gp_filesystem_set_funcs(camera->fs, &filesystemFuncs, camera);
}

}  // extern "C"
