/*
 * Checks the tether event, a tagged value whose JSON object names its case under "type" and lays
 * the payload fields beside it. Envelope::encode writes an event and Envelope::decode reads one;
 * the first table goes both ways, the second feeds decode hand-written text. Live view frames
 * stand outside this: encode refuses them and decode does not know their type. In memory a payload
 * is reached through as<T>().
 */
#include "kit/model/HVTetherEvent.h"

#include <gtest/gtest.h>

#include <chrono>

#include "kit/model/HVTetherXPCEnvelope.h"

namespace {

using Envelope = HVTetherXPCEnvelope;
using Kind = HVTetherDecodingError::Kind;

HVTetherRemoteFile remoteFile() {
  HVTetherRemoteFile file;
  file.handle = "/store_00010001/DCIM/100_FUJI/DSCF0001.JPG";
  file.name = "DSCF0001.JPG";
  file.size = 1024;
  // 2026-01-31T09:15:00Z and three quarters of a second: the fraction is not written.
  file.date = HVTetherDate(std::chrono::seconds(1769850900) + std::chrono::milliseconds(750));
  file.sidecars = {{"/store_00010001/DCIM/100_FUJI/DSCF0001.RAF", "DSCF0001.RAF"}};
  return file;
}

// Used both for the event and for its expected text, so the table checks where the descriptor is
// placed and not how it is written.
HVTetherPropertyDescriptor isoDescriptor() {
  HVTetherPropertyDescriptor d;
  d.id = HVTetherPropertyID::iso;
  d.current = HVTetherPropertyValue::integer(200);
  d.choices = {HVTetherPropertyValue::integer(100), HVTetherPropertyValue::integer(200)};
  d.writable = true;
  return d;
}

// Each codable case written with the envelope's settings, and read back to the same text.
TEST(HVTetherEvent, WritesEveryCodableCaseAndReadsItBack) {
  struct Case {
    HVTetherEvent event;
    HVTetherEvent::Case kind;
    std::string json;
  };
  // Keys come out sorted, so "type" is often last. An absent reason is left out and not written as
  // null, while empty lists are written as []. The four numbers of a focus frame are given as x,
  // y, width and height, which the sorted text shows in another order.
  const Case cases[] = {
      {HVTetherEvent::opened({HVTetherCapabilities::capture, HVTetherCapabilities::liveView,
                              HVTetherCapabilities::download}),
       HVTetherEvent::Case::opened,
       R"({"capabilities":["capture","live_view","download"],"type":"opened"})"},
      {HVTetherEvent::closed(), HVTetherEvent::Case::closed, R"({"type":"closed"})"},
      {HVTetherEvent::disconnected("The camera was unplugged."), HVTetherEvent::Case::disconnected,
       R"({"reason":"The camera was unplugged.","type":"disconnected"})"},
      {HVTetherEvent::properties({isoDescriptor()}), HVTetherEvent::Case::properties,
       R"({"properties":[)" + isoDescriptor().toJSON().dump() + R"(],"type":"properties"})"},
      {HVTetherEvent::properties({}), HVTetherEvent::Case::properties,
       R"({"properties":[],"type":"properties"})"},
      {HVTetherEvent::captureStarted(), HVTetherEvent::Case::captureStarted,
       R"({"type":"captureStarted"})"},
      {HVTetherEvent::captureFinished(), HVTetherEvent::Case::captureFinished,
       R"({"type":"captureFinished"})"},
      {HVTetherEvent::fileAdded(remoteFile()), HVTetherEvent::Case::fileAdded,
       R"({"file":{"date":"2026-01-31T09:15:00Z","handle":"/store_00010001/DCIM/100_FUJI/)"
       R"(DSCF0001.JPG","name":"DSCF0001.JPG","sidecars":[{"handle":"/store_00010001/DCIM/)"
       R"(100_FUJI/DSCF0001.RAF","name":"DSCF0001.RAF"}],"size":1024},"type":"fileAdded"})"},
      {HVTetherEvent::downloadProgress("h", 0.25), HVTetherEvent::Case::downloadProgress,
       R"({"fraction":0.25,"handle":"h","type":"downloadProgress"})"},
      {HVTetherEvent::liveViewStarted(), HVTetherEvent::Case::liveViewStarted,
       R"({"type":"liveViewStarted"})"},
      {HVTetherEvent::liveViewStopped(std::nullopt), HVTetherEvent::Case::liveViewStopped,
       R"({"type":"liveViewStopped"})"},
      {HVTetherEvent::liveViewStopped("client gone"), HVTetherEvent::Case::liveViewStopped,
       R"({"reason":"client gone","type":"liveViewStopped"})"},
      {HVTetherEvent::focus({}, false), HVTetherEvent::Case::focus,
       R"({"frames":[],"locked":false,"type":"focus"})"},
      {HVTetherEvent::focus({{0.25, 0.5, 0.125, 0.0625}}, true), HVTetherEvent::Case::focus,
       R"({"frames":[{"height":0.0625,"width":0.125,"x":0.25,"y":0.5}],"locked":true,)"
       R"("type":"focus"})"},
      {HVTetherEvent::message("Card full"), HVTetherEvent::Case::message,
       R"({"text":"Card full","type":"message"})"},
      {HVTetherEvent::controlHint("Set USB to PC Remote"), HVTetherEvent::Case::controlHint,
       R"({"text":"Set USB to PC Remote","type":"controlHint"})"},
      {HVTetherEvent::error("oops"), HVTetherEvent::Case::error,
       R"({"text":"oops","type":"error"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.event.kind(), c.kind);
    EXPECT_EQ(Envelope::encode(c.event), c.json);
    const HVTetherEvent back = Envelope::decode<HVTetherEvent>(c.json);
    EXPECT_EQ(back.kind(), c.kind);
    // Compared as text because writing drops the 750 ms from the file's date, so the event read
    // back does not hold the same instant.
    EXPECT_EQ(Envelope::encode(back), c.json);
  }
}

TEST(HVTetherEvent, ReadingIsLenientWhereOptionalAndStrictWhereRequired) {
  struct Case {
    const char *json;
    const char *readsAs;  // the event's text as written back, or null for a failure
    // Looked at only when readsAs is null.
    Kind kind = Kind::dataCorrupted;
  };
  // A missing or null "locked" reads as false, but "yes" is an error. Keys that a case does not
  // use are ignored even when mistyped, as with "closed". The integer fraction 1 is accepted and
  // comes back as 1.0. Among capabilities the unknown "teleport" is dropped, the repeated
  // "capture" counts once, and the output follows a fixed order and not that of the input. Errors
  // inside a nested file, here one with only handle and name, come out with their own kind.
  const Case cases[] = {
      {R"({"type":"liveViewStopped","reason":null})", R"({"type":"liveViewStopped"})"},
      {R"({"type":"focus","frames":[]})", R"({"frames":[],"locked":false,"type":"focus"})"},
      {R"({"type":"focus","frames":[],"locked":null})",
       R"({"frames":[],"locked":false,"type":"focus"})"},
      {R"({"type":"closed","text":"ignored","reason":3})", R"({"type":"closed"})"},
      {R"({"type":"downloadProgress","handle":"h","fraction":1})",
       R"({"fraction":1.0,"handle":"h","type":"downloadProgress"})"},
      {R"({"type":"opened","capabilities":["live_view","teleport","capture","capture"]})",
       R"({"capabilities":["capture","live_view"],"type":"opened"})"},
      {R"({"type":"message"})", nullptr, Kind::keyNotFound},
      {R"({"type":"error","text":null})", nullptr, Kind::valueNotFound},
      {R"({"type":"controlHint","text":7})", nullptr, Kind::typeMismatch},
      {R"({"type":"disconnected"})", nullptr, Kind::keyNotFound},
      {R"({"type":"downloadProgress","handle":"h"})", nullptr, Kind::keyNotFound},
      {R"({"type":"downloadProgress","handle":"h","fraction":"half"})", nullptr,
       Kind::typeMismatch},
      {R"({"type":"focus"})", nullptr, Kind::keyNotFound},
      {R"({"type":"focus","frames":[],"locked":"yes"})", nullptr, Kind::typeMismatch},
      {R"({"type":"fileAdded","file":{"handle":"h","name":"n"}})", nullptr, Kind::keyNotFound},
      {R"({"type":"opened"})", nullptr, Kind::keyNotFound},
      {R"({"text":"no type"})", nullptr, Kind::keyNotFound},
      {R"({"type":null})", nullptr, Kind::valueNotFound},
      {R"({"type":3})", nullptr, Kind::typeMismatch},
      {R"(["closed"])", nullptr, Kind::typeMismatch},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    if (c.readsAs) {
      // Comparing the text written back shows what was read, defaults included.
      EXPECT_EQ(Envelope::encode(Envelope::decode<HVTetherEvent>(c.json)), c.readsAs);
      continue;
    }
    try {
      Envelope::decode<HVTetherEvent>(c.json);
      ADD_FAILURE() << "decoded";
    } catch (const HVTetherDecodingError &e) {
      EXPECT_EQ(e.kind(), c.kind) << e.description();
    }
  }
}

// Names are matched exactly, without folding case or trimming. "liveViewFrame" is refused as well,
// although the event has a case of that name.
TEST(HVTetherEvent, UnknownTypesAreCorruptedDataAtTheTypeKey) {
  for (const char *type : {"liveViewFrame", "Opened", "", "opened "}) {
    SCOPED_TRACE(type);
    // The capabilities are supplied so that "Opened" and "opened " could be read if the name were
    // matched loosely; the type is then the only fault.
    const nlohmann::json json = {{"type", type}, {"capabilities", nlohmann::json::array()}};
    try {
      Envelope::decode<HVTetherEvent>(json.dump());
      ADD_FAILURE() << "decoded";
    } catch (const HVTetherDecodingError &e) {
      EXPECT_EQ(e.kind(), Kind::dataCorrupted);
      EXPECT_EQ(e.description(), std::string("unknown tether event \u201C") + type + "\u201D");
      // The path names the key, so the error points at the type and not at the whole object.
      EXPECT_EQ(e.codingPath(), std::vector<std::string>{"type"});
    }
  }
}

TEST(HVTetherEvent, LiveViewFramesTravelApart) {
  HVTetherLiveViewFrame frame;
  frame.jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  frame.sequence = 1;
  const HVTetherEvent event = HVTetherEvent::liveViewFrame(frame);
  EXPECT_EQ(event.kind(), HVTetherEvent::Case::liveViewFrame);
  // Fatal, since the next line dereferences the pointer.
  ASSERT_NE(event.as<HVTetherEvent::LiveViewFrame>(), nullptr);
  EXPECT_EQ(event.as<HVTetherEvent::LiveViewFrame>()->frame, frame);
  try {
    // The refusal is an encoding error, a type of its own beside the decoding error used elsewhere
    // here.
    Envelope::encode(event);
    ADD_FAILURE() << "encoded";
  } catch (const HVTetherEncodingError &e) {
    EXPECT_EQ(e.description(), "live view frames travel apart");
  }
}

TEST(HVTetherEvent, PayloadAccess) {
  const HVTetherEvent event = HVTetherEvent::downloadProgress("h", 0.5);
  // Asking for a payload the event does not hold gives null and does not throw, so callers must
  // test the pointer first.
  EXPECT_EQ(event.as<HVTetherEvent::Message>(), nullptr);
  ASSERT_NE(event.as<HVTetherEvent::DownloadProgress>(), nullptr);
  EXPECT_EQ(event.as<HVTetherEvent::DownloadProgress>()->handle, "h");
  // The same spelling as the "type" string in the JSON.
  EXPECT_EQ(HVTetherEvent::caseName(HVTetherEvent::Case::controlHint), "controlHint");
  // The three text cases stay apart although they carry the same payload.
  EXPECT_EQ(HVTetherEvent::message("x").kind(), HVTetherEvent::Case::message);
  EXPECT_EQ(HVTetherEvent::controlHint("x").kind(), HVTetherEvent::Case::controlHint);
  EXPECT_EQ(HVTetherEvent::error("x").kind(), HVTetherEvent::Case::error);
}

}  // namespace
