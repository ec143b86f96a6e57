// libgphoto2's own PTP/IP port and PTP driver against the simulator.
#include "simulator/HVSimPTPIPServer.h"

#include <dlfcn.h>
#include <gphoto2/gphoto2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "simulator/HVSimCamera.h"
#include "simulator/HVSimHome.h"

namespace {

// Owns one libgphoto2 camera connected to the given port path. The constructor selects the PTP/IP
// driver by model name, then the port, and then connects; that order matters, because initialising
// needs both. A constructor cannot return a result, so tests must check initResult before using
// the camera.
class Gphoto2Session {
 public:
  explicit Gphoto2Session(const std::string &path) {
    context_ = gp_context_new();
    gp_camera_new(&camera_);
    CameraAbilitiesList *abilities;
    gp_abilities_list_new(&abilities);
    gp_abilities_list_load(abilities, context_);
    CameraAbilities a;
    gp_abilities_list_get_abilities(abilities,
                                    gp_abilities_list_lookup_model(abilities, "PTP/IP Camera"), &a);
    gp_camera_set_abilities(camera_, a);
    gp_abilities_list_free(abilities);
    GPPortInfoList *ports;
    gp_port_info_list_new(&ports);
    gp_port_info_list_load(ports);
    GPPortInfo info;
    // The info belongs to the port list, so the list is freed only after the camera has been given
    // the port.
    gp_port_info_list_get_info(ports, gp_port_info_list_lookup_path(ports, path.c_str()), &info);
    gp_camera_set_port_info(camera_, info);
    gp_port_info_list_free(ports);
    initResult = gp_camera_init(camera_, context_);
  }
  // The camera is closed before it is freed, and the context goes last because closing still uses
  // it.
  ~Gphoto2Session() {
    gp_camera_exit(camera_, context_);
    gp_camera_free(camera_);
    gp_context_unref(context_);
  }
  Camera *camera() { return camera_; }
  GPContext *context() { return context_; }
  // Starts as an error, so a session counts as open only once gp_camera_init has reported success.
  int initResult = GP_ERROR;

 private:
  Camera *camera_ = nullptr;
  GPContext *context_ = nullptr;
};

// libltdl unloads every camera and port library after each use; kept loaded, their
// start-up allocations stay reachable and a leak report can name their owners.
void keepLibrariesLoaded() {
  // Called from every SetUp, but each library needs loading just once per process. The handles are
  // dropped without dlclose, which is what keeps the libraries in memory.
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char *folder : {"/camlibs", "/iolibs"}) {
      // A folder that cannot be read gives an empty iteration instead of an exception, so no
      // library is loaded from it and the tests go on.
      std::error_code ignored;
      for (const auto &library :
           std::filesystem::directory_iterator(std::string(HV_PLUGINS_DIR) + folder, ignored))
        ::dlopen(library.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  });
}

class HVSimPTPIPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Switched before any libgphoto2 call, because the library keeps its settings under the home
    // folder and would otherwise use those of the person running the tests.
    HVSimHome::usePrivateHome("hvsim-home");
    keepLibrariesLoaded();
    camera = std::make_shared<HVSimCamera>();
    // Port 0 lets the system pick a free port, so parallel runs do not collide; portPath() then
    // supplies the address to connect to. If the start fails, the ASSERT keeps the test body from
    // running.
    server = std::make_unique<HVSimPTPIPServer>(camera, "127.0.0.1", 0);
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
  }

  // Shared with the server, so a test can add objects, set faults and read properties directly
  // while a client is connected.
  std::shared_ptr<HVSimCamera> camera;
  std::unique_ptr<HVSimPTPIPServer> server;
};

TEST_F(HVSimPTPIPServerTest, RefusesNonLoopbackAddresses) {
  HVSimPTPIPServer outside(camera, "0.0.0.0", 0);
  std::string error;
  EXPECT_FALSE(outside.start(&error));
  EXPECT_NE(error.find("not a loopback"), std::string::npos);
}

TEST_F(HVSimPTPIPServerTest, Gphoto2OpensListsAndDownloads) {
  // 3 * 1024 * 1024 + 17 is 3145745 bytes. The odd 17 keep the size from being a multiple of any
  // power-of-two chunk, so the last piece is a short one.
  const uint32_t h =
      camera->addObject(HVSimCamera::kCardStorage, "DSC_0001.JPG", 3 * 1024 * 1024 + 17);
  Gphoto2Session session(server->portPath());
  ASSERT_EQ(session.initResult, GP_OK);

  CameraText summary;
  ASSERT_EQ(gp_camera_get_summary(session.camera(), &summary, session.context()), GP_OK);
  EXPECT_NE(std::strstr(summary.text, "SimCam 1"), nullptr);

  CameraList *files;
  gp_list_new(&files);
  // libgphoto2 names the top folder after the storage ID in hexadecimal; the folders below it are
  // the camera's own.
  ASSERT_EQ(gp_camera_folder_list_files(session.camera(), "/store_00010001/DCIM/100HVSIM", files,
                                        session.context()),
            GP_OK);
  ASSERT_EQ(gp_list_count(files), 1);
  gp_list_free(files);

  CameraFile *file;
  gp_file_new(&file);
  ASSERT_EQ(gp_camera_file_get(session.camera(), "/store_00010001/DCIM/100HVSIM", "DSC_0001.JPG",
                               GP_FILE_TYPE_NORMAL, file, session.context()),
            GP_OK);
  const char *data;
  unsigned long size;
  // The data still belongs to the file object, so it is compared before the file is released.
  gp_file_get_data_and_size(file, &data, &size);
  ASSERT_EQ(size, 3u * 1024 * 1024 + 17);
  for (unsigned long i = 0; i < size; ++i)
    ASSERT_EQ(static_cast<uint8_t>(data[i]), HVSimCamera::derivedByte(h, i)) << "at " << i;
  gp_file_unref(file);
}

TEST_F(HVSimPTPIPServerTest, Gphoto2WritesAPropertyAndSeesACapture) {
  Gphoto2Session session(server->portPath());
  ASSERT_EQ(session.initResult, GP_OK);
  CameraWidget *iso = nullptr;
  ASSERT_EQ(gp_camera_get_single_config(session.camera(), "iso", &iso, session.context()), GP_OK);
  // This changes only the local widget; the value reaches the camera with the set call that
  // follows.
  ASSERT_EQ(gp_widget_set_value(iso, "1600"), GP_OK);
  ASSERT_EQ(gp_camera_set_single_config(session.camera(), "iso", iso, session.context()), GP_OK);
  gp_widget_free(iso);
  // Read from the simulator and not through libgphoto2, so a value cached by the client cannot
  // satisfy the check.
  EXPECT_EQ(std::get<int64_t>(*camera->propertyValue(HVSimPTP::kExposureIndex)), 1600);

  ASSERT_EQ(gp_camera_trigger_capture(session.camera(), session.context()), GP_OK);
  bool added = false, complete = false;
  // Stops once both events have been seen, in whichever order. Each wait lasts up to 50 ms, so 50
  // rounds give the capture about 2.5 s.
  for (int i = 0; i < 50 && !(added && complete); ++i) {
    CameraEventType type;
    void *data = nullptr;
    ASSERT_EQ(gp_camera_wait_for_event(session.camera(), 50, &type, &data, session.context()),
              GP_OK);
    // Other event types, timeouts included, leave both flags as they are and just use up a round.
    added |= type == GP_EVENT_FILE_ADDED;
    complete |= type == GP_EVENT_CAPTURE_COMPLETE;
    // The library allocates the event data and leaves it to the caller; freeing null is harmless
    // for events without any.
    std::free(data);
  }
  EXPECT_TRUE(added);
  EXPECT_TRUE(complete);
}

TEST_F(HVSimPTPIPServerTest, ACameraThatVanishesMidDownloadFailsTheDownload) {
  camera->addObject(HVSimCamera::kCardStorage, "DSC_0002.JPG", 4 * 1024 * 1024);
  Gphoto2Session session(server->portPath());
  ASSERT_EQ(session.initResult, GP_OK);
  // Set only after the session is open, so that connecting is not affected and the loss falls
  // within the download.
  HVSimCamera::Faults faults;
  // 1536 * 1024 is 1.5 MiB of a 4 MiB file.
  faults.vanishAfterObjectBytes = 1536 * 1024;
  camera->setFaults(faults);
  CameraFile *file;
  gp_file_new(&file);
  // libgphoto2 errors are negative and GP_OK is 0. The check accepts any error, since what matters
  // is that a partial file is not reported as a success, and it does not abort, so the file is
  // still released.
  EXPECT_LT(gp_camera_file_get(session.camera(), "/store_00010001/DCIM/100HVSIM", "DSC_0002.JPG",
                               GP_FILE_TYPE_NORMAL, file, session.context()),
            GP_OK);
  gp_file_unref(file);
}

}  // namespace
