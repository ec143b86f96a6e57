/*
 * Checks the record of a camera reached over PTP/IP, from typed-in fields to the path it is opened
 * under. problem() names the first rule the fields break, while descriptor() trims the host, fills
 * in port and vendor, and builds an id and a port path; ptpipConnections() takes such a path apart
 * again. HVTetherUUID gives the record the identity that the descriptor id and the JSON carry.
 * Reading JSON replaces unusable fields with defaults instead of throwing, as long as the top
 * level is an object.
 */
#include "kit/model/HVTetherNetworkCamera.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "kit/model/HVTetherJSON.h"

namespace {

// Dereferenced during static initialisation, before the tests run, so the text has to be a valid
// UUID. It is lower case here, while uuidString() below gives upper case.
const HVTetherUUID kID = *HVTetherUUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");

// Every camera built here shares kID, so two of them differ solely in the fields passed in.
HVTetherNetworkCamera camera(const char *host, std::optional<int64_t> port, const char *model,
                             const char *name = "") {
  HVTetherNetworkCamera c;
  c.id = kID;
  c.name = name;
  c.host = host;
  c.port = port;
  c.model = model;
  return c;
}

TEST(HVTetherUUID, TextFormAndRandomness) {
  EXPECT_EQ(kID.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // The braced text has the full 36 characters, because the braces stand in for two missing
  // digits. A length check alone would let it through; the characters and their places must be
  // checked too.
  for (const char *bad :
       {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "{E621E1F8-C36C-495A-93FC-0C247A3E6E}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(HVTetherUUID::fromString(bad));
  }
  const HVTetherUUID a = HVTetherUUID::random();
  const HVTetherUUID b = HVTetherUUID::random();
  EXPECT_NE(a, b);
  // Index 14 follows two groups of 8 and 4 digits and their hyphens (8 + 1 + 4 + 1). It is the
  // version digit, and 4 marks a random UUID.
  EXPECT_EQ(a.uuidString()[14], '4');
  EXPECT_EQ(HVTetherUUID::fromString(a.uuidString()), a);
}

TEST(HVTetherNetworkCamera, PortsAndVendor) {
  struct Case {
    const char *model;
    int64_t effectivePort;
    const char *vendor;
  };
  // The match for port 55740 minds case: "Fujifilm" gets it, "FUJIFILM" falls back to 15740. The
  // vendor is the model's first word, with "Fuji" written out as "Fujifilm", and the generic model
  // has none.
  const Case cases[] = {
      {"Fuji Fujifilm X-T5", 55740, "Fujifilm"}, {"FUJIFILM X-T5", 15740, "FUJIFILM"},
      {"Fuji X-T5", 55740, "Fujifilm"},          {"PTP/IP Camera", 15740, ""},
      {"  Nikon  Z 9", 15740, "Nikon"},          {"", 15740, ""},
      {"Fujifilm", 55740, "Fujifilm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    const HVTetherNetworkCamera n = camera("h", std::nullopt, c.model);
    EXPECT_EQ(n.effectivePort(), c.effectivePort);
    EXPECT_EQ(n.vendor(), c.vendor);
  }
  // A port that is set wins over the one implied by the model.
  EXPECT_EQ(camera("h", 1234, "Fuji X-T5").effectivePort(), 1234);
  EXPECT_EQ(HVTetherNetworkCamera::genericModel(), "PTP/IP Camera");
  EXPECT_EQ(HVTetherNetworkCamera().model, "PTP/IP Camera");
}

TEST(HVTetherNetworkCamera, ProblemReportsTheFirstFailingRule) {
  struct Case {
    const char *host;
    std::optional<int64_t> port;
    const char *model;
    std::optional<std::string> problem;
  };
  const std::string hostMessage =
      "\u201c%\u201d is not a host name or an IPv4 address (IPv6 is not supported by "
      "libgphoto2's PTP/IP port).";
  // The lambda works on a copy, so the "%" in hostMessage is still there for the next call.
  auto hostProblem = [&](const std::string &host) {
    std::string m = hostMessage;
    return m.replace(m.find('%'), 1, host);
  };
  // Rules run in the order empty host, malformed host, port range, model. That is why " studio cam
  // " with port 0 reports the host, and port 70000 with a blank model reports the port. Blanks
  // around a host are trimmed before it is judged and quoted, and U+2029 counts as blank, but a
  // blank inside the host, even a no-break space, is refused. Ports 1 and 65535 are the accepted
  // ends, and an unset port is no problem.
  const Case cases[] = {
      {" ", 0, "Nikon Z 9", "The host is empty."},
      {"\n\u2029", std::nullopt, "", "The host is empty."},
      {"studio-cam", 70000, " ", "The port 70000 is out of range (1\u202665535)."},
      {"studio-cam", -1, "m", "The port -1 is out of range (1\u202665535)."},
      {"fe80::1", std::nullopt, "m", hostProblem("fe80::1")},
      {"studio-cam/x", std::nullopt, "m", hostProblem("studio-cam/x")},
      {" studio cam ", 0, "m", hostProblem("studio cam")},
      {"studio\u00a0cam", 0, "m", hostProblem("studio\u00a0cam")},
      {"studio-cam", 15740, "\t", "Choose the camera's libgphoto2 model."},
      {"studio-cam", 15740, "Nikon Z 9", std::nullopt},
      {" 192.0.2.7\n", 1, "m", std::nullopt},
      {"studio-cam", 65535, "m", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(camera(c.host, c.port, c.model).problem(), c.problem);
  }
}

TEST(HVTetherNetworkCamera, DescriptorUsesTheCameraAsItIs) {
  const HVTetherNetworkCamera n = camera(" studio-cam\n", std::nullopt, "Fuji X-T5");
  const HVTetherCameraDescriptor d = n.descriptor(HVTetherBackendID::gphoto2());
  // The id joins backend and UUID and leaves out host and port, so editing the address keeps the
  // camera's identity.
  EXPECT_EQ(d.id, "gphoto2:net:E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(d.backend, HVTetherBackendID::gphoto2());
  EXPECT_EQ(d.vendor, "Fujifilm");
  EXPECT_EQ(d.model, "Fuji X-T5");
  EXPECT_EQ(d.transport, HVTetherTransport::network("studio-cam", 55740));
  EXPECT_EQ(d.port, "ptpip:studio-cam:55740");
  // With an empty name the descriptor falls back to model and trimmed host; a given name, trimmed,
  // replaces both, as the second camera shows.
  EXPECT_EQ(d.networkName, "Fuji X-T5 at studio-cam");
  EXPECT_FALSE(d.serial || d.usbVendorID || d.usbProductID || d.usbBus ||
               d.imageCapturePassThrough);
  EXPECT_TRUE(d.isNetwork());

  const HVTetherNetworkCamera named = camera("192.0.2.20", 15741, "Nikon Z 9", " Studio ");
  const HVTetherCameraDescriptor nd = named.descriptor(HVTetherBackendID("x"));
  EXPECT_EQ(nd.id, "x:net:E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(nd.networkName, "Studio");
  EXPECT_EQ(nd.displayName(), "Studio");
  EXPECT_EQ(nd.port, "ptpip:192.0.2.20:15741");
}

TEST(HVTetherNetworkCamera, PTPIPPath) {
  EXPECT_EQ(HVTetherNetworkCamera::ptpipPath("192.0.2.20", 15740), "ptpip:192.0.2.20:15740");
}

TEST(HVTetherNetworkCamera, PTPIPConnectionsOfAPortPath) {
  using Connections = HVTetherNetworkCamera::PTPIPConnections;
  struct Case {
    const char *path;
    std::optional<Connections> expected;
  };
  const Case cases[] = {
      {"ptpip:192.0.2.20", Connections{"192.0.2.20", {15740}}},
      {"ptpip:192.0.2.20:55740", Connections{"192.0.2.20", {15740, 55740}}},
      {"ptpip:cam.local:15742:15743", Connections{"cam.local", {15740, 15742, 15743}}},
      {"ptpip:[fe80::1]:15741", Connections{"fe80::1", {15740, 15741}}},
      {"ptpip:[fe80::1]", Connections{"fe80::1", {15740}}},
      // A port that is no number, or too large, names no connection.
      {"ptpip:192.0.2.20:x:99999", Connections{"192.0.2.20", {15740}}},
      {"usb:001,005", std::nullopt},
      {"usb:ICC,1", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const auto found = HVTetherNetworkCamera::ptpipConnections(c.path);
    // ASSERT leaves the test on a mismatch, so c.expected is known to hold a value when it is
    // dereferenced below.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_EQ(found->host, c.expected->host);
      EXPECT_EQ(found->ports, c.expected->ports);
    }
  }
  // What the driver opens a typed-in camera under reads back as it was built.
  EXPECT_EQ(
      HVTetherNetworkCamera::ptpipConnections(HVTetherNetworkCamera::ptpipPath("10.0.0.5", 55740)),
      (Connections{"10.0.0.5", {15740, 55740}}));
}

TEST(HVTetherNetworkCamera, IsIPv4Literal) {
  struct Case {
    const char *text;
    bool ok;
  };
  // A literal is exactly four parts of one to three ASCII digits, each at most 255. "010" passes
  // with its leading zero, but "0001" is too long. Nothing is trimmed here, unlike in problem().
  const Case cases[] = {
      {"192.0.2.1", true},       {"010.1.1.1", true},    {"0.0.0.0", true},
      {"255.255.255.255", true}, {"192.0.2.256", false}, {"1.2.3", false},
      {"1..2.3", false},         {"0001.2.3.4", false},  {" 1.2.3.4", false},
      {"1.2.3.4.", false},       {"1.2.3.4.5", false},   {"", false},
      {"1.2.3.-4", false},       {"1.2.3.+4", false},    {"1.2.3.\u0664", false},
      {"a.b.c.d", false},        {"1.2.3.4 ", false},    {"....", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HVTetherNetworkCamera::isIPv4Literal(c.text), c.ok);
  }
}

TEST(HVTetherNetworkCamera, ReadingForgivesEveryField) {
  const HVTetherNetworkCamera empty = hvDecodeJSON<HVTetherNetworkCamera>("{}");
  const HVTetherNetworkCamera empty2 = hvDecodeJSON<HVTetherNetworkCamera>("{}");
  // A missing id is replaced by a fresh random one, so reading the same text twice gives two
  // different cameras.
  EXPECT_NE(empty.id, empty2.id);
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.host, "");
  EXPECT_FALSE(empty.port);
  EXPECT_EQ(empty.model, "PTP/IP Camera");

  // A mistyped field is treated like an absent one: the port "15740" is text and is dropped, not
  // converted.
  const HVTetherNetworkCamera mistyped = hvDecodeJSON<HVTetherNetworkCamera>(
      R"({"id":"not-a-uuid","name":3,"host":null,"port":"15740","model":false})");
  EXPECT_EQ(mistyped.name, "");
  EXPECT_EQ(mistyped.host, "");
  EXPECT_FALSE(mistyped.port);
  EXPECT_EQ(mistyped.model, "PTP/IP Camera");
  // Numbers that are not whole or exceed int64_t leave the port unset; 1.5 is not cut to 1.
  EXPECT_FALSE(hvDecodeJSON<HVTetherNetworkCamera>(R"({"port":1.5})").port);
  EXPECT_FALSE(hvDecodeJSON<HVTetherNetworkCamera>(R"({"port":1e30})").port);

  EXPECT_THROW(hvDecodeJSON<HVTetherNetworkCamera>("[]"), HVTetherDecodingError);
  EXPECT_THROW(hvDecodeJSON<HVTetherNetworkCamera>("null"), HVTetherDecodingError);
}

TEST(HVTetherNetworkCamera, JSONRoundTrip) {
  HVTetherNetworkCamera n = camera("studio-cam", std::nullopt, "Nikon Z 9", "Studio");
  // An unset port writes no key at all.
  EXPECT_EQ(n.toJSON().dump(),
            R"({"host":"studio-cam","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
            R"("model":"Nikon Z 9","name":"Studio"})");
  EXPECT_EQ(hvDecodeJSON<HVTetherNetworkCamera>(n.toJSON().dump()), n);
  n.port = 15740;
  EXPECT_EQ(n.toJSON()["port"], 15740);
  EXPECT_EQ(hvDecodeJSON<HVTetherNetworkCamera>(n.toJSON().dump()), n);
  // Lower-case UUID text reads to the same id.
  EXPECT_EQ(
      hvDecodeJSON<HVTetherNetworkCamera>(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})").id,
      kID);

  // The third camera has the same id as n and still counts separately, so equality looks beyond
  // the id. The repeated n collapses, leaving two.
  const std::unordered_set<HVTetherNetworkCamera> set = {n, n, camera("h", 1, "m")};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
