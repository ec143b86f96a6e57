// libgphoto2's own PTP camera driver on a halvo_icc port: a minimal camera answers
// behind the fake transport table, numbering its transactions its own way, and the
// driver must start a session, read the camera's description and take an event.
#include <gtest/gtest.h>

#include <gphoto2/gphoto2-abilities-list.h>
#include <gphoto2/gphoto2-camera.h>
#include <gphoto2/gphoto2-context.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/plugin/HalvoICCTestSupport.h"

namespace halvo_icc_test {
namespace {

class Dataset {
 public:
  Dataset &u16(uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    return *this;
  }
  Dataset &u32(uint32_t value) { return u16(static_cast<uint16_t>(value)).u16(value >> 16); }
  Dataset &u64(uint64_t value) { return u32(static_cast<uint32_t>(value)).u32(value >> 32); }
  // ASCII only: one UTF-16 unit per character, with the terminating zero counted.
  Dataset &string(const std::string &text) {
    if (text.empty()) {
      bytes.push_back(0);
      return *this;
    }
    bytes.push_back(static_cast<uint8_t>(text.size() + 1));
    for (char c : text)
      u16(static_cast<uint16_t>(c));
    return u16(0);
  }
  Dataset &array16(const std::vector<uint16_t> &values) {
    u32(static_cast<uint32_t>(values.size()));
    for (uint16_t value : values)
      u16(value);
    return *this;
  }
  Dataset &array32(const std::vector<uint32_t> &values) {
    u32(static_cast<uint32_t>(values.size()));
    for (uint32_t value : values)
      u32(value);
    return *this;
  }
  Bytes bytes;
};

// A camera with one storage that knows the operations of a session's start.
class MinimalCamera {
 public:
  TransactReply answer(const TransactCall &call) {
    uint16_t opcode = le16(call.command, 6);
    opcodes.push_back(opcode);
    uint32_t tid = 5000 + static_cast<uint32_t>(opcodes.size());  // the framework's own ids
    switch (opcode) {
      case 0x1001: {
        Dataset info;
        info.u16(100).u32(0).u16(0).string("").u16(0);
        info.array16({0x1001, 0x1002, 0x1003, 0x1004, 0x1005});
        // Vendor event codes make the description longer than the driver's first read
        // of 1024 bytes, so that it reads the rest of the data container in further reads.
        std::vector<uint16_t> events = {0x4002, 0x400D};
        for (uint16_t code = 0xC000; code < 0xC300; ++code)
          events.push_back(code);
        info.array16(events);
        info.array16({});
        info.array16({});
        info.array16({0x3801});
        info.string("Halvo Test").string("Minimal PTP").string("1.0").string("0001");
        return {0, dataContainer(opcode, tid, info.bytes), std::nullopt, response(0x2001, tid)};
      }
      case 0x1004:
        return {0, Dataset().array32({0x00010001}).bytes, std::nullopt, response(0x2001, tid)};
      case 0x1005: {
        Dataset storage;
        storage.u16(0x0004).u16(0x0002).u16(0x0000).u64(1ull << 33).u64(1ull << 32).u32(1000);
        storage.string("Card").string("");
        return {0, storage.bytes, std::nullopt, response(0x2001, tid)};
      }
      default:
        return {0, std::nullopt, std::nullopt, response(0x2005, tid)};
    }
  }

  std::vector<uint16_t> opcodes;
};

TEST(HalvoICCCameraTest, LibgphotosPTPDriverRunsOverThePort) {
  FakeTransport &fake = FakeTransport::shared();
  fake.reset();
  fake.cameras = {camera(1, "Minimal PTP", true, 0x1234, 0x5678)};
  MinimalCamera minimal;
  fake.responder = [&minimal](const TransactCall &call) { return minimal.answer(call); };
  registerTransport(&fake.table);
  setenv("CAMLIBS", HALVO_ICC_TEST_CAMLIBS, 1);

  GPContext *context = gp_context_new();
  CameraAbilitiesList *abilitiesList = nullptr;
  gp_abilities_list_new(&abilitiesList);
  ASSERT_EQ(gp_abilities_list_load(abilitiesList, context), GP_OK);
  int model = gp_abilities_list_lookup_model(abilitiesList, "USB PTP Class Camera");
  ASSERT_GE(model, 0);
  CameraAbilities abilities;
  gp_abilities_list_get_abilities(abilitiesList, model, &abilities);

  GPPortInfoList *ports = nullptr;
  gp_port_info_list_new(&ports);
  ASSERT_EQ(gp_port_info_list_load(ports), GP_OK);
  int index = gp_port_info_list_lookup_path(ports, "usb:ICC,1");
  ASSERT_GE(index, 0);
  GPPortInfo portInfo;
  gp_port_info_list_get_info(ports, index, &portInfo);

  Camera *cameraObject = nullptr;
  gp_camera_new(&cameraObject);
  gp_camera_set_abilities(cameraObject, abilities);
  gp_camera_set_port_info(cameraObject, portInfo);
  ASSERT_EQ(gp_camera_init(cameraObject, context), GP_OK);
  ASSERT_EQ(fake.opens.size(), 1u);
  EXPECT_EQ(fake.opens[0].first, 1u);
  ASSERT_FALSE(minimal.opcodes.empty());
  // The session was answered by the port: the camera sees none of it.
  EXPECT_EQ(minimal.opcodes[0], 0x1001);
  EXPECT_EQ(std::count(minimal.opcodes.begin(), minimal.opcodes.end(), 0x1002), 0);

  CameraText summary;
  ASSERT_EQ(gp_camera_get_summary(cameraObject, &summary, context), GP_OK);
  // The model and serial number stand at the end of the description.
  EXPECT_NE(std::string(summary.text).find("Model: Minimal PTP"), std::string::npos);
  EXPECT_NE(std::string(summary.text).find("Serial Number: 0001"), std::string::npos);

  fake.events = {EventReply{12, event(0x400D, 0)}};
  CameraEventType type = GP_EVENT_UNKNOWN;
  void *data = nullptr;
  ASSERT_EQ(gp_camera_wait_for_event(cameraObject, 100, &type, &data, context), GP_OK);
  EXPECT_EQ(type, GP_EVENT_CAPTURE_COMPLETE);
  free(data);

  EXPECT_EQ(gp_camera_exit(cameraObject, context), GP_OK);
  EXPECT_EQ(fake.closes, std::vector<uint32_t>{1});
  EXPECT_EQ(std::count(minimal.opcodes.begin(), minimal.opcodes.end(), 0x1003), 0);
  EXPECT_EQ(fake.freed, fake.handedOut);

  gp_camera_free(cameraObject);
  gp_port_info_list_free(ports);
  gp_abilities_list_free(abilitiesList);
  gp_context_unref(context);
  registerTransport(nullptr);
}

}  // namespace
}  // namespace halvo_icc_test
