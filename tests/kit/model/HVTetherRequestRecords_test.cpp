/*
 * Checks the JSON form, equality, hashing and range handling of the small value types that
 * describe tether requests and their results. Most tests run both ways: toJSON().dump() is
 * compared with an exact string, in which object keys stand in alphabetical order, and
 * hvDecodeJSON either reads text back into a value or throws HVTetherDecodingError. Larger sets of
 * inputs sit in local tables, where a null optional usually marks a row that has to fail. The
 * unordered_set tests put equal and unequal values together and look at the final size, which
 * exercises hash and equality at once. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "kit/model/HVTetherAFRequest.h"
#include "kit/model/HVTetherCapabilities.h"
#include "kit/model/HVTetherCaptureOptions.h"
#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherLiveViewFrame.h"
#include "kit/model/HVTetherLiveViewOptions.h"
#include "kit/model/HVTetherRect.h"
#include "kit/model/HVTetherRemoteFile.h"
#include "kit/model/HVTetherSaveTarget.h"

namespace {

using Caps = HVTetherCapabilities;

// The order of names comes from the table, not from the initializer list: download is given first
// here and still comes out last.
TEST(HVTetherCapabilities, NamesInTableOrder) {
  EXPECT_EQ((Caps{Caps::download, Caps::capture, Caps::liveView}).names(),
            (std::vector<std::string>{"capture", "live_view", "download"}));
  // 1023 is 2^10 - 1, so exactly the ten named bits 0 to 9 are set.
  EXPECT_EQ(Caps(1023).names().size(), 10u);
  EXPECT_EQ(Caps(1023).toJSON().dump(),
            R"(["capture","capture_on_camera_shutter","live_view","autofocus","focus_point",)"
            R"("manual_focus_step","properties","save_target","bulb","download"])");
  // 1024 is bit 10, the first bit without a name, so it leaves no trace in the JSON. In the same
  // way -1 has every bit set and still yields ten names.
  EXPECT_EQ(Caps(1024).toJSON().dump(), "[]");
  EXPECT_EQ(Caps(-1).names().size(), 10u);
  const auto &named = Caps::named();
  ASSERT_EQ(named.size(), 10u);
  // Entry i has to hold exactly bit i. A capability added in the middle of the table would shift
  // the raw values after it and fail here.
  for (std::size_t i = 0; i < named.size(); ++i)
    EXPECT_EQ(named[i].second.rawValue(), int64_t{1} << i);
}

TEST(HVTetherCapabilities, ReadsNamesIgnoringUnknownOnes) {
  struct Case {
    const char *json;
    std::optional<Caps> caps;
  };
  // Unknown names are skipped and repeated ones collapse, but a wrong shape is an error: the top
  // level has to be an array and its elements strings. Names match exactly, so "Capture" and
  // "live-view" count as unknown and leave an empty set.
  const Case cases[] = {
      {R"(["live_view","teleport","capture","capture"])", Caps{Caps::capture, Caps::liveView}},
      {R"([])", Caps()},
      {R"(["Capture","live-view"])", Caps()},
      {R"(["bulb"])", Caps::bulb},
      {R"(3)", std::nullopt},
      {R"("capture")", std::nullopt},
      {R"(["capture",1])", std::nullopt},
      {R"({"capture":true})", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    // Caps() is a present optional holding an empty set, so those rows must decode; only nullopt
    // stands for a throw.
    if (c.caps)
      EXPECT_EQ(hvDecodeJSON<Caps>(c.json), *c.caps);
    else
      EXPECT_THROW(hvDecodeJSON<Caps>(c.json), HVTetherDecodingError);
  }
  // Reading and writing again normalizes the list: table order is restored, and the duplicate and
  // the unknown name are gone.
  EXPECT_EQ(hvDecodeJSON<Caps>(R"(["live_view","teleport","capture","capture"])").toJSON().dump(),
            R"(["capture","live_view"])");
}

TEST(HVTetherCapabilities, BehavesAsASet) {
  const Caps a{Caps::capture, Caps::liveView};
  const Caps b{Caps::liveView, Caps::download};
  EXPECT_EQ(a | b, (Caps{Caps::capture, Caps::liveView, Caps::download}));
  EXPECT_EQ(a & b, Caps::liveView);
  EXPECT_EQ(a ^ b, (Caps{Caps::capture, Caps::download}));
  EXPECT_EQ(a - b, Caps::capture);
  EXPECT_TRUE(a.contains(Caps::capture));
  // The two sets share liveView, yet contains needs all bits of its argument, and download is not
  // in a.
  EXPECT_FALSE(a.contains(b));
  EXPECT_TRUE(Caps(Caps::liveView).isSubsetOf(a));
  EXPECT_TRUE(a.isSupersetOf(Caps::liveView));
  EXPECT_TRUE(Caps(Caps::capture).isDisjointWith(Caps::bulb));
  EXPECT_FALSE(a.isDisjointWith(b));
  EXPECT_TRUE(Caps().isEmpty());
  EXPECT_TRUE(Caps().isSubsetOf(a));
  Caps c = a;
  c.insert(Caps::bulb);
  c.remove(Caps::capture);
  EXPECT_EQ(c, (Caps{Caps::liveView, Caps::bulb}));
  c -= Caps::liveView;
  EXPECT_EQ(c, Caps::bulb);
  // The first two entries have the same bits in a different initializer order, so three values
  // collapse to two.
  const std::unordered_set<Caps> set = {a, Caps{Caps::liveView, Caps::capture}, b};
  EXPECT_EQ(set.size(), 2u);
}

TEST(HVTetherRect, MidpointsAndClamping) {
  // A midpoint is the origin plus half the extent: 0.2 + 0.4 / 2 = 0.4, and below 0.1 + 0.5 / 2 =
  // 0.35.
  EXPECT_DOUBLE_EQ((HVTetherRect{0.2, 0, 0.4, 0}).midX(), 0.4);
  EXPECT_DOUBLE_EQ((HVTetherRect{0, 0.1, 0, 0.5}).midY(), 0.35);
  struct Case {
    HVTetherRect in;
    HVTetherRect out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The origin is clamped to 0..1 first and the size is then limited to the room left. In the
  // first row x goes from -0.2 to 0 while the width stays 0.5, as the part cut off on the left is
  // not subtracted; the height shrinks from 0.8 to 1 - 0.5 = 0.5. Negative sizes and NaN become 0.
  const Case cases[] = {
      {{-0.2, 0.5, 0.5, 0.8}, {0, 0.5, 0.5, 0.5}}, {{0.9, 0.9, 0.5, 0.5}, {0.9, 0.9, 0.1, 0.1}},
      {{1.5, 0.2, -1, 0.3}, {1, 0.2, 0, 0.3}},     {{0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 0.4}},
      {{nan, nan, nan, nan}, {0, 0, 0, 0}},        {{0, 0, 5, 5}, {0, 0, 1, 1}},
  };
  for (const Case &c : cases) {
    const HVTetherRect r = c.in.clamped();
    // A tolerance is needed because 1 - 0.9 is not exactly 0.1 in binary. A NaN left in the result
    // would still fail, since it is within no distance of a number.
    EXPECT_NEAR(r.x, c.out.x, 1e-12);
    EXPECT_NEAR(r.y, c.out.y, 1e-12);
    EXPECT_NEAR(r.width, c.out.width, 1e-12);
    EXPECT_NEAR(r.height, c.out.height, 1e-12);
  }
}

TEST(HVTetherRect, JSON) {
  const HVTetherRect r{0.5, 0.25, 0.1, 1};
  // The whole number 1 is written as 1.0, and the next check reads it back from a plain integer 1.
  EXPECT_EQ(r.toJSON().dump(), R"({"height":1.0,"width":0.1,"x":0.5,"y":0.25})");
  EXPECT_EQ(hvDecodeJSON<HVTetherRect>(R"({"x":0.5,"y":0.25,"width":0.1,"height":1})"), r);
  // All four members are required and none gets a default. A number given as text, as in the check
  // below, is refused rather than converted.
  EXPECT_THROW(hvDecodeJSON<HVTetherRect>(R"({"x":0.5,"y":0.25,"width":0.1})"),
               HVTetherDecodingError);
  EXPECT_THROW(hvDecodeJSON<HVTetherRect>(R"({"x":"0","y":0,"width":0,"height":0})"),
               HVTetherDecodingError);
  // 0 and -0.0 compare equal although their bits differ, so the hash has to treat them alike; a
  // hash over the raw bytes could leave three entries.
  const std::unordered_set<HVTetherRect> set = {HVTetherRect{0, 0, 1, 1},
                                                HVTetherRect{-0.0, 0, 1, 1}, r};
  EXPECT_EQ(set.size(), 2u);
}

TEST(HVTetherSaveTarget, RawValuesTitlesAndJSON) {
  const auto all = HVTetherSaveTarget::allCases();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], HVTetherSaveTarget::host);
  EXPECT_EQ(all[1], HVTetherSaveTarget::camera);
  EXPECT_EQ(all[2], HVTetherSaveTarget::both);
  EXPECT_EQ(HVTetherSaveTarget(HVTetherSaveTarget::host).title(), "Computer");
  EXPECT_EQ(HVTetherSaveTarget(HVTetherSaveTarget::camera).title(), "Camera Card");
  EXPECT_EQ(HVTetherSaveTarget(HVTetherSaveTarget::both).title(), "Computer and Card");
  EXPECT_EQ(HVTetherSaveTarget(HVTetherSaveTarget::both).toJSON().dump(), "\"both\"");
  EXPECT_EQ(hvDecodeJSON<HVTetherSaveTarget>("\"host\""), HVTetherSaveTarget::host);
  // Raw values are matched by exact case: "camera" is found, "Host" gives an empty optional here
  // and a decoding error when read from JSON.
  EXPECT_EQ(HVTetherSaveTarget::fromRawValue("camera"), HVTetherSaveTarget::camera);
  EXPECT_FALSE(HVTetherSaveTarget::fromRawValue("Host"));
  for (const char *bad : {"\"Host\"", "\"card\"", "0", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(hvDecodeJSON<HVTetherSaveTarget>(bad), HVTetherDecodingError);
  }
}

TEST(HVTetherCaptureOptions, JSON) {
  const HVTetherCaptureOptions plain =
      hvDecodeJSON<HVTetherCaptureOptions>(R"({"autofocus":true})");
  EXPECT_TRUE(plain.autofocus);
  EXPECT_FALSE(plain.bulbSeconds);
  // An absent bulb time is left out of the JSON, not written as null.
  EXPECT_EQ(plain.toJSON().dump(), R"({"autofocus":true})");
  const HVTetherCaptureOptions bulb{false, 30};
  EXPECT_EQ(bulb.toJSON().dump(), R"({"autofocus":false,"bulbSeconds":30.0})");
  EXPECT_EQ(hvDecodeJSON<HVTetherCaptureOptions>(R"({"autofocus":false,"bulbSeconds":30})"), bulb);
  // An explicit null reads the same as a missing key. The result equals a default-constructed
  // value, which thus means no autofocus and no bulb time.
  EXPECT_EQ(hvDecodeJSON<HVTetherCaptureOptions>(R"({"autofocus":false,"bulbSeconds":null})"),
            HVTetherCaptureOptions{});
  // autofocus is the one required key, and it has to be a real boolean: the number 1 in the next
  // check is not taken for true.
  EXPECT_THROW(hvDecodeJSON<HVTetherCaptureOptions>(R"({"bulbSeconds":1})"), HVTetherDecodingError);
  EXPECT_THROW(hvDecodeJSON<HVTetherCaptureOptions>(R"({"autofocus":1})"), HVTetherDecodingError);
  EXPECT_NE(bulb, (HVTetherCaptureOptions{false, std::nullopt}));
}

TEST(HVTetherAFRequest, ReadsExactlyOneCase) {
  struct Case {
    const char *json;
    std::optional<HVTetherAFRequest> request;
    bool keyCountError;
  };
  // The object's key names the case and "_0" carries its value, if it has one. Only known keys are
  // counted: halfPress beside wiggle reads as halfPress, whereas {} and wiggle alone both count
  // zero and two known keys count two. A row with one known key but a bad payload fails with some
  // other message, which keyCountError tells apart.
  const Case cases[] = {
      {R"({"halfPress":{}})", HVTetherAFRequest::halfPress(), false},
      {R"({"release":{"x":1}})", HVTetherAFRequest::release(), false},
      {R"({"point":{"_0":{"x":0.5,"y":0.5,"width":0.1,"height":0.1}}})",
       HVTetherAFRequest::point({0.5, 0.5, 0.1, 0.1}), false},
      {R"({"manualStep":{"_0":-3}})", HVTetherAFRequest::manualStep(-3), false},
      {R"({"halfPress":{},"wiggle":{}})", HVTetherAFRequest::halfPress(), false},
      {R"({"manualStep":-3})", std::nullopt, false},
      {R"({"manualStep":{}})", std::nullopt, false},
      {R"({"manualStep":{"_0":1.5}})", std::nullopt, false},
      {R"({"point":{"_0":{"x":0.5,"y":0.5,"width":0.1}}})", std::nullopt, false},
      {R"({"halfPress":[]})", std::nullopt, false},
      {R"({})", std::nullopt, true},
      {R"({"halfPress":{},"release":{}})", std::nullopt, true},
      {R"({"wiggle":{}})", std::nullopt, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    if (c.request) {
      EXPECT_EQ(hvDecodeJSON<HVTetherAFRequest>(c.json), *c.request);
      continue;
    }
    try {
      hvDecodeJSON<HVTetherAFRequest>(c.json);
      // Reached only if decoding returned normally. ADD_FAILURE records the miss without throwing,
      // so the remaining rows still run.
      ADD_FAILURE() << "read without error";
    } catch (const HVTetherDecodingError &e) {
      // Comparing two booleans checks both directions: count errors must carry this text, and
      // payload errors must not.
      EXPECT_EQ(e.description() == "Invalid number of keys found, expected one.", c.keyCountError);
      if (c.keyCountError) {
        EXPECT_EQ(e.kind(), HVTetherDecodingError::Kind::typeMismatch);
      }
    }
  }
}

TEST(HVTetherAFRequest, WritesAndHashes) {
  const HVTetherAFRequest requests[] = {
      HVTetherAFRequest::halfPress(), HVTetherAFRequest::release(),
      HVTetherAFRequest::point({0.5, 0.5, 0.1, 0.1}), HVTetherAFRequest::manualStep(-3),
      HVTetherAFRequest::manualStep(0)};
  EXPECT_EQ(requests[0].toJSON().dump(), R"({"halfPress":{}})");
  EXPECT_EQ(requests[1].toJSON().dump(), R"({"release":{}})");
  EXPECT_EQ(requests[2].toJSON().dump(),
            R"({"point":{"_0":{"height":0.1,"width":0.1,"x":0.5,"y":0.5}}})");
  EXPECT_EQ(requests[3].toJSON().dump(), R"({"manualStep":{"_0":-3}})");
  std::unordered_set<HVTetherAFRequest> set;
  for (const HVTetherAFRequest &r : requests) {
    EXPECT_EQ(hvDecodeJSON<HVTetherAFRequest>(r.toJSON().dump()), r);
    // Inserting each request twice must not grow the set, so the five distinct requests end as
    // five entries.
    set.insert(r);
    set.insert(r);
  }
  EXPECT_EQ(set.size(), 5u);
  // A step of 0 must not be mistaken for a case that carries no number.
  EXPECT_NE(HVTetherAFRequest::manualStep(0), HVTetherAFRequest::halfPress());
}

TEST(HVTetherLiveViewOptions, ConstructorClampsReadingDoesNot) {
  // The constructor raises the frame rate to at least 1 and the long edge to at least 160, so (0,
  // 100) becomes (1, 160). Larger values such as 30 and 2048 pass unchanged.
  EXPECT_EQ(HVTetherLiveViewOptions(0, 100), HVTetherLiveViewOptions(1, 160));
  const HVTetherLiveViewOptions clamped(-5, -1);
  EXPECT_EQ(clamped.maxFPS, 1);
  EXPECT_EQ(clamped.preferredLongEdge, 160);
  const HVTetherLiveViewOptions large(30, 2048);
  EXPECT_EQ(large.maxFPS, 30);
  EXPECT_EQ(large.preferredLongEdge, 2048);
  // Decoding skips those minimums and keeps 0 and 100 as they were sent, so code that receives
  // decoded options can't rely on the constructor's limits.
  const auto read =
      hvDecodeJSON<HVTetherLiveViewOptions>(R"({"maxFPS":0,"preferredLongEdge":100})");
  EXPECT_EQ(read.maxFPS, 0);
  EXPECT_EQ(read.preferredLongEdge, 100);
  EXPECT_EQ(read.toJSON().dump(), R"({"maxFPS":0,"preferredLongEdge":100})");
  EXPECT_THROW(hvDecodeJSON<HVTetherLiveViewOptions>(R"({"maxFPS":15})"), HVTetherDecodingError);
  EXPECT_THROW(hvDecodeJSON<HVTetherLiveViewOptions>(R"({"maxFPS":15.5,"preferredLongEdge":1})"),
               HVTetherDecodingError);
}

TEST(HVTetherRemoteFile, JSON) {
  // Size and date are absent and vanish from the JSON, while the empty sidecar list is still
  // written as [], because reading requires that key.
  HVTetherRemoteFile file{
      "/store_00010001/DCIM/100CANON|IMG_0001.CR3", "IMG_0001.CR3", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(file.toJSON().dump(),
            R"({"handle":"/store_00010001/DCIM/100CANON|IMG_0001.CR3","name":"IMG_0001.CR3",)"
            R"("sidecars":[]})");
  EXPECT_EQ(hvDecodeJSON<HVTetherRemoteFile>(file.toJSON().dump()), file);

  file.size = 12345678;
  // The date is written in UTC with whole seconds: 1797412454 seconds after 1970 is
  // 2026-12-16T09:14:14Z.
  file.date = HVTetherDate(std::chrono::seconds(1797412454));
  file.sidecars = {{"h2", "IMG_0001.JPG"}};
  const std::string text = file.toJSON().dump();
  EXPECT_EQ(text, R"({"date":"2026-12-16T09:14:14Z","handle":"/store_00010001/DCIM/100CANON|)"
                  R"(IMG_0001.CR3","name":"IMG_0001.CR3","sidecars":[{"handle":"h2","name":)"
                  R"("IMG_0001.JPG"}],"size":12345678})");
  EXPECT_EQ(hvDecodeJSON<HVTetherRemoteFile>(text), file);

  const char *failing[] = {
      R"({"handle":"h","name":"n"})",
      R"({"handle":"h","sidecars":[]})",
      R"({"name":"n","sidecars":[]})",
      R"({"handle":"h","name":"n","sidecars":[{"handle":"h2"}]})",
      R"({"handle":"h","name":"n","sidecars":[],"size":-1.5})",
      R"({"handle":"h","name":"n","sidecars":[],"date":"yesterday"})",
  };
  for (const char *json : failing) {
    SCOPED_TRACE(json);
    EXPECT_THROW(hvDecodeJSON<HVTetherRemoteFile>(json), HVTetherDecodingError);
  }
}

TEST(HVTetherRemoteFile, EqualityCoversEveryField) {
  const HVTetherRemoteFile base{"h", "n", 1, HVTetherDate(std::chrono::seconds(5)), {{"s", "t"}}};
  // Each copy differs from base in a single field, so a field forgotten in the comparison fails on
  // its own row. For the date one millisecond is enough: 5001 ms against 5 s.
  std::vector<HVTetherRemoteFile> variants(6, base);
  variants[0].handle = "x";
  variants[1].name = "x";
  variants[2].size.reset();
  variants[3].date = HVTetherDate(std::chrono::milliseconds(5001));
  variants[4].sidecars.clear();
  variants[5].sidecars = {{"s", "u"}};
  std::unordered_set<HVTetherRemoteFile> set = {base, base};
  for (const HVTetherRemoteFile &v : variants) {
    EXPECT_NE(v, base);
    set.insert(v);
  }
  // base counts once despite being listed twice, and the six variants bring the total to seven.
  EXPECT_EQ(set.size(), 7u);
}

TEST(HVTetherLiveViewFrame, EqualityComparesTheBytes) {
  const HVTetherLiveViewFrame a{{0xFF, 0xD8, 0xFF, 0xD9}, 640, 480, {{0.4, 0.4, 0.2, 0.2}}, 7};
  HVTetherLiveViewFrame b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<HVTetherLiveViewFrame>{}(a), std::hash<HVTetherLiveViewFrame>{}(b));
  // The length stays at four bytes, so only a comparison of the contents can notice this. It also
  // shows that the copy owns its bytes: writing to b leaves a alone.
  b.jpeg[2] = 0x00;
  EXPECT_NE(a, b);
  // b is reset before each further change, so that every check sees a difference in one field
  // only.
  b = a;
  b.sequence = 8;
  EXPECT_NE(a, b);
  b = a;
  b.focusFrames.clear();
  EXPECT_NE(a, b);
  const std::unordered_set<HVTetherLiveViewFrame> set = {a, a, b};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
