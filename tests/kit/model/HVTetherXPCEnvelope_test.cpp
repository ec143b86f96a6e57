/*
 * Exercises the JSON envelope through which requests, replies, pings and frame details travel.
 * Values are encoded to text and decoded again, and both the bytes and the errors are checked.
 * Writing fails on numbers that JSON cannot express but repairs broken text, while reading turns
 * bad input into a decoding error. Requests also have a limit on the length of their texts, which
 * replies do not. A reply's check then turns a failed answer back into a thrown error on the
 * caller's side.
 */
#include "kit/model/HVTetherXPCEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/model/HVTetherWidgetInfo.h"
#include "kit/model/HVTetherWidgetTree.h"
#include "kit/model/HVTetherWrongModeDevice.h"

namespace {

using Envelope = HVTetherXPCEnvelope;
using EnvelopeKind = HVTetherXPCEnvelope::Kind;

// The type is fixed to "range", since these tests vary only the texts, the read-only flag and the
// numeric limits.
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
  // Stops the test on a mismatch, because the loop below uses the same index for both lists.
  ASSERT_EQ(EnvelopeKind::allCases().size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(EnvelopeKind::allCases()[i].rawValue(), names[i]);
    EXPECT_EQ(EnvelopeKind::fromRawValue(names[i]), EnvelopeKind::allCases()[i]);
  }
  // Matching is exact: a capital letter, an empty string or a trailing space finds no kind.
  for (const char *wrong : {"Open", "", "liveView", "ping "}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(EnvelopeKind::fromRawValue(wrong));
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
  // Key order does not matter, and neither a null under an unknown key nor an extra number
  // disturbs the reading.
  EXPECT_EQ(Envelope::decode<Envelope::Ping>(
                R"({"backend":"gphoto2","sdk_built_in":true,"library_version":"2.5.30",)"
                R"("service_version":"1.0 [7]","note":null,"extra":1})"),
            ping);
  EXPECT_THROW(Envelope::decode<Envelope::Ping>(R"({"backend":"gphoto2","sdk_built_in":true})"),
               HVTetherDecodingError);
  // The camel-case key is treated as unknown, so the required sdk_built_in is missing.
  EXPECT_THROW(Envelope::decode<Envelope::Ping>(
                   R"({"backend":"gphoto2","sdkBuiltIn":true,"service_version":"1"})"),
               HVTetherDecodingError);
}

// JSON has no notation for NaN or the infinities. The encoding must fail and name the field,
// because a silent replacement such as null would read back as an unset limit.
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
    // The default-made widget in front puts the bad one at index 1, so the path check can tell a
    // real index from a constant 0.
    const HVTetherWidgetTree tree{HVTetherBrand::canon, "EOS R", {HVTetherWidgetInfo(), info}};
    try {
      Envelope::encode(tree);
      ADD_FAILURE() << "encoded";
    } catch (const HVTetherEncodingError &e) {
      EXPECT_EQ(e.description(), c.description);
      // The path runs from the outermost key to the field, with the array position spelled as
      // "Index 1".
      EXPECT_EQ(e.codingPath(), (std::vector<std::string>{"widgets", "Index 1", "max"}));
    }
  }
  HVTetherWidgetInfo finite = widget("zoom", "Zoom", false);
  // The largest magnitude and the smallest positive double are still finite, so they must pass the
  // check and come back without loss.
  finite.min = -std::numeric_limits<double>::max();
  finite.max = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(Envelope::decode<HVTetherWidgetInfo>(Envelope::encode(finite)), finite);
}

// The JSON library throws on invalid UTF-8 by default when it writes. The encoder must instead put
// the replacement character, bytes EF BF BD, in place of the damaged part, so that one bad label
// does not lose the whole message.
TEST(HVTetherXPCEnvelope, InvalidUTF8IsReplacedNotFatal) {
  struct Case {
    const char *label;
    const char *written;
  };
  // The literals are split after a hex escape because the escape would otherwise take in following
  // hex digits, such as the 100 here. In the third case two bytes of one unfinished sequence give
  // a single replacement, not two.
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
  // Covers empty input, unfinished objects, plain words and an invalid byte. They must surface as
  // the envelope's own decoding error, not as the exception type of the JSON parser.
  const char *bad[] = {"", "{", "not json", R"({"backend":"gphoto2")", "\xFF"};
  for (const char *bytes : bad) {
    SCOPED_TRACE(bytes);
    EXPECT_THROW(Envelope::decode<Envelope::Ping>(bytes), HVTetherDecodingError);
  }
}

Envelope::Ping gphoto2Ping() {
  Envelope::Ping ping;
  ping.backend = HVTetherBackendID::gphoto2();
  ping.sdkBuiltIn = true;
  ping.libraryVersion = "2.5.30";
  ping.serviceVersion = "1.0";
  return ping;
}

// Checks both directions against a fixed text: the reply must encode to exactly these bytes, and
// these bytes must decode to an equal reply.
TEST(HVTetherXPCEnvelope, ReplyByteForms) {
  struct Case {
    const char *what;
    Envelope::Reply reply;
    const char *json;
  };
  Envelope::Reply ok;
  ok.ok = true;
  Envelope::Reply ping = ok;
  ping.ping = gphoto2Ping();
  // A list that is present but empty is written as [], unlike an unset one, which is omitted. The
  // receiver can therefore tell "none found" from "not part of this answer".
  Envelope::Reply noDevices = ok;
  noDevices.unsupportedUSBDevices = std::vector<HVTetherWrongModeDevice>{};
  Envelope::Reply emptyLists = ok;
  emptyLists.cameras = std::vector<HVTetherCameraDescriptor>{};
  // A default-made capability set is empty, and it too is written as an empty array.
  emptyLists.capabilities = HVTetherCapabilities();
  emptyLists.properties = std::vector<HVTetherPropertyDescriptor>{};
  emptyLists.models = std::vector<HVTetherLibraryModel>{};
  const Case cases[] = {
      {"disconnected failure",
       Envelope::Reply::failure({HVTetherError::Code::disconnected, "No camera is open."}),
       R"({"error":{"code":"disconnected","message":"No camera is open."},"ok":false})"},
      {"ping", ping,
       R"({"ok":true,"ping":{"backend":"gphoto2","library_version":"2.5.30",)"
       R"("sdk_built_in":true,"service_version":"1.0"}})"},
      {"bare ok", ok, R"({"ok":true})"},
      {"empty device list", noDevices, R"({"ok":true,"unsupported_usb_devices":[]})"},
      {"empty lists", emptyLists,
       R"({"cameras":[],"capabilities":[],"models":[],"ok":true,"properties":[]})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Envelope::encode(c.reply), c.json);
    EXPECT_EQ(Envelope::decode<Envelope::Reply>(c.json), c.reply);
  }
}

TEST(HVTetherXPCEnvelope, ReplyArgumentOrderPutsDevicesBeforeWidgets) {
  HVTetherWrongModeDevice device;
  device.vendorID = 0x04cb;
  device.productID = 0x02d9;
  device.brand = HVTetherBrand::fujifilm;
  HVTetherWidgetInfo info = widget("iso", "ISO", false);
  HVTetherWidgetWriteResult write{"iso", "200", true, std::nullopt, info};
  const HVTetherWidgetTree tree{HVTetherBrand::fujifilm, "X-T5", {info}};
  // The arguments are positional: the success flag, six unset fields, then the tree, the devices,
  // the single widget and the write result. The checks below read the fields by name to show that
  // each value arrived in its own place.
  const Envelope::Reply reply = Envelope::Reply::make(
      true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      tree, std::vector<HVTetherWrongModeDevice>{device}, info, write);
  // Must hold before the next line dereferences the optional.
  ASSERT_TRUE(reply.unsupportedUSBDevices);
  EXPECT_EQ(*reply.unsupportedUSBDevices, std::vector<HVTetherWrongModeDevice>{device});
  EXPECT_EQ(reply.widgetTree, tree);
  EXPECT_EQ(reply.widget, info);
  EXPECT_EQ(reply.widgetWrite, write);
  const Envelope::Reply back = Envelope::decode<Envelope::Reply>(Envelope::encode(reply));
  EXPECT_EQ(back, reply);
}

TEST(HVTetherXPCEnvelope, FailureCarriesOnlyErrorAndOK) {
  for (HVTetherError::Code code : {HVTetherError::Code::busy, HVTetherError::Code::failed}) {
    const nlohmann::json json =
        nlohmann::json::parse(Envelope::encode(Envelope::Reply::failure({code, "m"})));
    // Counting the keys shows that no other field slips into a failure, which looking for the two
    // expected ones would not.
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json["ok"], false);
    EXPECT_TRUE(json.contains("error"));
  }
}

TEST(HVTetherXPCEnvelope, Check) {
  Envelope::Reply ok;
  ok.ok = true;
  // The success flag decides: an error that is set beside it is not thrown.
  ok.error = HVTetherError(HVTetherError::Code::busy, "ignored");
  // Comparing addresses shows that check hands back the same reply and not a copy, so calls can be
  // chained on it.
  EXPECT_EQ(&ok.check(), &ok);

  const Envelope::Reply failed =
      Envelope::Reply::failure({HVTetherError::Code::notSupported, "No live view."});
  try {
    failed.check();
    ADD_FAILURE() << "no throw";
  } catch (const HVTetherError &e) {
    EXPECT_EQ(e, HVTetherError(HVTetherError::Code::notSupported, "No live view."));
  }

  // A failure without an error still has to throw something, so check falls back to the general
  // code and a fixed message.
  Envelope::Reply bare;
  bare.ok = false;
  try {
    bare.check();
    ADD_FAILURE() << "no throw";
  } catch (const HVTetherError &e) {
    EXPECT_EQ(e, HVTetherError(HVTetherError::Code::failed,
                               "The camera service answered with an error."));
  }
}

TEST(HVTetherXPCEnvelope, RequestReading) {
  // The kind is the one key a request must have; the other fields stay unset.
  const Envelope::Request open = Envelope::decode<Envelope::Request>(R"({"kind":"open"})");
  Envelope::Request expected;
  expected.kind = EnvelopeKind::open;
  EXPECT_EQ(open, expected);
  EXPECT_EQ(Envelope::decode<Envelope::Request>(R"({"kind":"open","camera":null,"x":1})"),
            expected);
  EXPECT_EQ(Envelope::encode(expected), R"({"kind":"open"})");

  using DKind = HVTetherDecodingError::Kind;
  struct Case {
    const char *json;
    DKind kind;
  };
  // A missing kind, a null kind and an unknown kind give three different errors, and an empty
  // string counts as unknown. An empty object lacks a required key for capture, but has the wrong
  // shape altogether for autofocus.
  const Case failures[] = {
      {R"({})", DKind::keyNotFound},
      {R"({"kind":"Open"})", DKind::dataCorrupted},
      {R"({"kind":""})", DKind::dataCorrupted},
      {R"({"kind":null})", DKind::valueNotFound},
      {R"({"kind":"capture","capture":{}})", DKind::keyNotFound},
      {R"({"kind":"autofocus","autofocus":{}})", DKind::typeMismatch},
      {R"({"kind":"setProperty","property":"teleport"})", DKind::dataCorrupted},
      {R"({"kind":"getWidget","widgetName":5})", DKind::typeMismatch},
  };
  for (const Case &c : failures) {
    SCOPED_TRACE(c.json);
    try {
      Envelope::decode<Envelope::Request>(c.json);
      ADD_FAILURE() << "decoded";
    } catch (const HVTetherDecodingError &e) {
      EXPECT_EQ(e.kind(), c.kind) << e.description();
    }
  }

  // Fields are not tied to the kind: a setWidget request that also carries capture and autofocus
  // data survives the round trip unchanged.
  Envelope::Request full;
  full.kind = EnvelopeKind::setWidget;
  full.capture = HVTetherCaptureOptions{true, 2.5};
  full.autofocus = HVTetherAFRequest::point({0.5, 0.5, 0.1, 0.1});
  full.property = HVTetherPropertyID::iso;
  full.value = HVTetherPropertyValue::integer(400);
  full.liveView = HVTetherLiveViewOptions(30, 2048);
  full.widgetName = "iso";
  full.widgetValue = "400";
  EXPECT_EQ(Envelope::decode<Envelope::Request>(Envelope::encode(full)), full);
}

// A text longer than any real one is refused while the request is read, whichever
// field or key holds it; one at the bound still reads.
TEST(HVTetherXPCEnvelope, RequestTextsAreBounded) {
  const std::size_t bound = Envelope::Request::kMaxTextBytes;
  const std::string atBound(bound, 'x');
  // One byte past the bound catches an off-by-one error, while the huge text of 1048576 bytes
  // shows that the reported size is the real one.
  const std::string over(bound + 1, 'x');
  const std::string huge(1u << 20, 'x');
  // Returns JSON text, not a record, so the tests can splice it into a hand-written request.
  const auto camera = [](const std::string &id) {
    HVTetherCameraDescriptor descriptor;
    descriptor.id = id;
    descriptor.vendor = "Vendor";
    descriptor.model = "Model";
    descriptor.port = "usb:001,002";
    return descriptor.toJSON().dump();
  };
  struct Case {
    std::string json;
    const char *where;  // what the description names
  };
  // The last two entries show that the limit reaches beyond known fields: it covers the keys
  // themselves and strings inside an array under an unknown key. The place is given as a dotted
  // path, so the second array element reads x.Index 1.
  const Case refused[] = {
      {R"({"kind":"open","camera":)" + camera(huge) + "}", "text at camera.id is 1048576 bytes"},
      {R"({"kind":"open","camera":)" + camera(over) + "}", "text at camera.id is 4097 bytes"},
      {R"({"kind":"getWidget","widgetName":")" + huge + R"("})", "text at widgetName"},
      {R"({"kind":"setWidget","widgetName":"iso","widgetValue":")" + over + R"("})",
       "text at widgetValue"},
      // A property that names no case would fail anyway, but not with a copy of it in
      // the description.
      {R"({"kind":"setProperty","property":")" + huge + R"("})", "text at property"},
      {R"({"kind":"ping",")" + huge + R"(":1})", "request's key is 1048576 bytes"},
      {R"({"kind":"capture","x":[1,")" + over + R"("]})", "text at x.Index 1"},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.where);
    try {
      Envelope::decode<Envelope::Request>(c.json);
      ADD_FAILURE() << "decoded";
    } catch (const HVTetherDecodingError &e) {
      // The kind alone would not prove much, since other bad values give it too; the next checks
      // look for the place and the limit in the description.
      EXPECT_EQ(e.kind(), HVTetherDecodingError::Kind::dataCorrupted);
      EXPECT_NE(e.description().find(c.where), std::string::npos) << e.description();
      EXPECT_NE(e.description().find("at most 4096 bytes"), std::string::npos) << e.description();
      // Even the 4097-byte text could not fit in 200 bytes, so this proves that the description
      // does not quote the refused text.
      EXPECT_LT(e.description().size(), 200u);
    }
  }

  // The bound itself is allowed: a text of exactly that many bytes must arrive whole.
  const auto open =
      Envelope::decode<Envelope::Request>(R"({"kind":"open","camera":)" + camera(atBound) + "}");
  ASSERT_TRUE(open.camera);
  EXPECT_EQ(open.camera->id, atBound);
  EXPECT_EQ(Envelope::decode<Envelope::Request>(R"({"kind":"setWidget","widgetName":"artist",)"
                                                R"("widgetValue":")" +
                                                atBound + R"("})")
                .widgetValue,
            atBound);
  // Replies are not requests: the service's own texts are not bounded here.
  const auto reply = Envelope::Reply::failure(HVTetherError(HVTetherError::Code::failed, over));
  EXPECT_EQ(Envelope::decode<Envelope::Reply>(Envelope::encode(reply)), reply);
}

TEST(HVTetherXPCEnvelope, FrameInfo) {
  const Envelope::FrameInfo first{0, 0, 1, {}};
  // The focus frames are written even when empty, and this record keeps its keys in camel case.
  EXPECT_EQ(Envelope::encode(first), R"({"focusFrames":[],"height":0,"sequence":1,"width":0})");

  // The largest sequence number has to travel as an integer. Passed through a double it would
  // round up to 18446744073709551616 and no longer match.
  const Envelope::FrameInfo last{6000, 4000, UINT64_MAX, {{0.1, 0.2, 0.3, 0.4}}};
  const std::string bytes = Envelope::encode(last);
  EXPECT_NE(bytes.find(R"("sequence":18446744073709551615)"), std::string::npos) << bytes;
  EXPECT_EQ(Envelope::decode<Envelope::FrameInfo>(bytes), last);
  // A negative sequence must be refused, because converting -1 to an unsigned number would turn it
  // into the largest one.
  EXPECT_THROW(
      Envelope::decode<Envelope::FrameInfo>(R"({"focusFrames":[],"height":0,"sequence":-1,)"
                                            R"("width":0})"),
      HVTetherDecodingError);
  // An empty list may be written, but leaving the key out is an error.
  EXPECT_THROW(Envelope::decode<Envelope::FrameInfo>(R"({"height":0,"sequence":1,"width":0})"),
               HVTetherDecodingError);

  HVTetherLiveViewFrame frame;
  frame.jpeg = {0xFF, 0xD8, 0x01, 0xFF, 0xD9};
  frame.width = 1024;
  frame.height = 683;
  frame.focusFrames = {{0.4, 0.4, 0.2, 0.2}};
  frame.sequence = 42;
  // The picture bytes are not part of the info. It takes over the size, sequence and focus frames,
  // and frame() joins them with the bytes again, so nothing else of the frame may be lost on the
  // way.
  const Envelope::FrameInfo info = Envelope::FrameInfo::fromFrame(frame);
  EXPECT_EQ(info, (Envelope::FrameInfo{1024, 683, 42, {{0.4, 0.4, 0.2, 0.2}}}));
  EXPECT_EQ(info.frame(frame.jpeg), frame);
}

}  // namespace
