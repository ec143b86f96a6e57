#include "kit/model/HVTetherXPCEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/model/HVTetherWidgetInfo.h"
#include "kit/model/HVTetherWidgetTree.h"

namespace {

using Envelope = HVTetherXPCEnvelope;
using Kind = HVTetherXPCEnvelope::Kind;

HVTetherWidgetInfo widget(const char *name, const char *label, bool readonly) {
  HVTetherWidgetInfo info;
  info.name = name;
  info.label = label;
  info.type = "range";
  info.readonly = readonly;
  return info;
}

TEST(HVTetherXPCEnvelopeKind, RawValuesInCaseOrder) {
  const char *names[] = {"ping",      "cameras",    "open",        "close",         "capture",
                         "autofocus", "properties", "setProperty", "startLiveView", "stopLiveView",
                         "models",    "widgets",    "getWidget",   "setWidget"};
  ASSERT_EQ(Kind::allCases().size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(Kind::allCases()[i].rawValue(), names[i]);
    EXPECT_EQ(Kind::fromRawValue(names[i]), Kind::allCases()[i]);
  }
  for (const char *wrong : {"Open", "", "liveView", "ping "}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(Kind::fromRawValue(wrong));
  }
}

TEST(HVTetherXPCEnvelope, PingForms) {
  Envelope::Ping ping;
  ping.backend = HVTetherBackendID::gphoto2();
  ping.sdkBuiltIn = true;
  ping.libraryVersion = "2.5.30";
  ping.serviceVersion = "1.0 [7]";
  EXPECT_EQ(Envelope::encode(ping),
            R"({"backend":"gphoto2","library_version":"2.5.30","sdk_built_in":true,)"
            R"("service_version":"1.0 [7]"})");
  EXPECT_EQ(Envelope::decode<Envelope::Ping>(Envelope::encode(ping)), ping);
  EXPECT_EQ(Envelope::decode<Envelope::Ping>(
                R"({"backend":"gphoto2","sdk_built_in":true,"library_version":"2.5.30",)"
                R"("service_version":"1.0 [7]","note":null,"extra":1})"),
            ping);
  EXPECT_THROW(Envelope::decode<Envelope::Ping>(R"({"backend":"gphoto2","sdk_built_in":true})"),
               HVTetherDecodingError);
  EXPECT_THROW(Envelope::decode<Envelope::Ping>(
                   R"({"backend":"gphoto2","sdkBuiltIn":true,"service_version":"1"})"),
               HVTetherDecodingError);
}

TEST(HVTetherXPCEnvelope, NonFiniteDoublesFailTheEncoding) {
  struct Case {
    double value;
    const char *description;
  };
  const Case cases[] = {
      {std::nan(""), "Unable to encode Double.nan directly in JSON."},
      {std::numeric_limits<double>::infinity(),
       "Unable to encode Double.infinity directly in JSON."},
      {-std::numeric_limits<double>::infinity(),
       "Unable to encode -Double.infinity directly in JSON."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.description);
    HVTetherWidgetInfo info = widget("zoom", "Zoom", false);
    info.max = c.value;
    const HVTetherWidgetTree tree{HVTetherBrand::canon, "EOS R", {HVTetherWidgetInfo(), info}};
    try {
      Envelope::encode(tree);
      ADD_FAILURE() << "encoded";
    } catch (const HVTetherEncodingError &e) {
      EXPECT_EQ(e.description(), c.description);
      EXPECT_EQ(e.codingPath(), (std::vector<std::string>{"widgets", "Index 1", "max"}));
    }
  }
  HVTetherWidgetInfo finite = widget("zoom", "Zoom", false);
  finite.min = -std::numeric_limits<double>::max();
  finite.max = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(Envelope::decode<HVTetherWidgetInfo>(Envelope::encode(finite)), finite);
}

TEST(HVTetherXPCEnvelope, InvalidUTF8IsReplacedNotFatal) {
  struct Case {
    const char *label;
    const char *written;
  };
  const Case cases[] = {
      {"ISO \xFF"
       "100",
       "ISO \xEF\xBF\xBD"
       "100"},                         // a stray byte
      {"caf\xC3", "caf\xEF\xBF\xBD"},  // cut short at the end
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},  // a truncated sequence
      {"Bl\xC3\xA4"
       "tter \xE2\x80\xA6",
       "Bl\xC3\xA4"
       "tter \xE2\x80\xA6"},  // valid stays
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.written);
    const HVTetherWidgetInfo info = widget("n", c.label, true);
    const std::string bytes = Envelope::encode(info);
    EXPECT_EQ(Envelope::decode<HVTetherWidgetInfo>(bytes).label, c.written);
  }
}

TEST(HVTetherXPCEnvelope, DecodeFailures) {
  const char *bad[] = {"", "{", "not json", R"({"backend":"gphoto2")", "\xFF"};
  for (const char *bytes : bad) {
    SCOPED_TRACE(bytes);
    EXPECT_THROW(Envelope::decode<Envelope::Ping>(bytes), HVTetherDecodingError);
  }
}

}  // namespace
