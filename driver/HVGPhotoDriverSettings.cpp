// Settings and property mapping: the cache of widget rows, the mapping of the
// tether properties onto libgphoto2 widgets, property writes, and the single-widget
// re-reads that keep the cache fresh without reading the whole tree again.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "access/HVBridgeKeys.h"
#include "driver/HVGPhotoDriver.h"
#include "kit/knowledge/HVTetherWidgetTable.h"
#include "kit/model/HVTetherNumberText.h"
#include "kit/model/HVTetherPropertyCatalog.h"
#include "kit/model/HVTetherSaveTarget.h"
#include "kit/model/HVTetherValueFormatter.h"

namespace {

// Re-read after a shot, a capture-complete event or a write, in this order.
constexpr HVTetherPropertyID kRefreshPropertyIDs[] = {
    HVTetherPropertyID::shutterSpeed,
    HVTetherPropertyID::aperture,
    HVTetherPropertyID::iso,
    HVTetherPropertyID::whiteBalance,
    HVTetherPropertyID::exposureCompensation,
    HVTetherPropertyID::shotsRemaining,
};

// Reads of any kind stay this far apart.
constexpr double kMinimumReadSpacingSeconds = 1.0;
// Camera-event log lines: at most one per this many seconds.
constexpr double kEventLogIntervalSeconds = 2.0;
// Ranges with more steps than this offer no choices.
constexpr int kMaximumRangeSteps = 200;
// The marker of libgphoto2's property-change texts: changed, "<widget>" to "<value>".
constexpr std::string_view kChangedMarker = "changed, \"";

// Lets choicePairs keep property values in an unordered_set. Values that compare equal must give
// the same hashValue, or duplicates would slip through.
struct ValueHash {
  std::size_t operator()(const HVTetherPropertyValue &value) const { return value.hashValue(); }
};

// Widgets of other types are still mapped and shown, but mapWidgets never marks them writable,
// whatever their readonly flag says.
bool isWritableType(std::string_view type) {
  return type == HVBridgeWidgetType::radio || type == HVBridgeWidgetType::menu ||
         type == HVBridgeWidgetType::range;
}

// Text the formatter cannot parse is kept as an option holding that very text, so an unfamiliar
// choice still shows up and can be written back.
HVTetherPropertyValue parsedOrOption(const std::string &text, HVTetherPropertyID id) {
  if (auto value = HVTetherValueFormatter::parse(text, id)) return *std::move(value);
  return HVTetherPropertyValue::option(text);
}

HVTetherPropertyValue saveTargetOption(HVTetherSaveTarget target) {
  return HVTetherPropertyValue::option(std::string(target.rawValue()));
}

using Pairs = std::vector<std::pair<HVTetherPropertyValue, std::string>>;

// Unlike choicePairs this drops no duplicates, and one camera text may serve two targets. With one
// choice read as host and one as camera, the result is three pairs: host, camera and both, the
// last two carrying the same camera text.
Pairs saveTargetPairs(const std::vector<std::string> &choices) {
  const auto targetOf = HVTetherWidgetTable::saveTargetFromLibgphoto2Choice;
  const bool anyBoth = std::any_of(choices.begin(), choices.end(), [&](const std::string &c) {
    return targetOf(c) == HVTetherSaveTarget::both;
  });
  Pairs pairs;
  for (const std::string &choice : choices) {
    const HVTetherSaveTarget target = targetOf(choice);
    pairs.emplace_back(saveTargetOption(target), choice);
    // A card-only camera still stores "both" ways when the host downloads from the card.
    if (target == HVTetherSaveTarget::camera && !anyBoth) {
      pairs.emplace_back(saveTargetOption(HVTetherSaveTarget::both), choice);
    }
  }
  return pairs;
}

Pairs choicePairs(const std::vector<std::string> &choices, HVTetherPropertyID id) {
  Pairs pairs;
  std::unordered_set<HVTetherPropertyValue, ValueHash> seen;
  for (const std::string &choice : choices) {
    HVTetherPropertyValue value = parsedOrOption(choice, id);
    // The first text of a value is the one written back.
    if (!seen.insert(value).second) continue;
    // The set holds its own copy of the value, so the original can be moved away here. The pairs
    // keep the order in which the camera lists its choices.
    pairs.emplace_back(std::move(value), choice);
  }
  return pairs;
}

// Lists a numeric range as discrete values. From -2 to 2 by 1 the quotient is 4, within the limit,
// and the pairs are -2, -1, 0, 1 and 2.
Pairs rangePairs(double min, double max, double step, HVTetherPropertyID id) {
  Pairs pairs;
  // Written so that NaN bounds or steps fail every test and give no pairs.
  if (!(step > 0) || !((max - min) / step <= kMaximumRangeSteps) || !(max + step * 0.5 >= min)) {
    return pairs;
  }
  // The count bound keeps a step too small to move x (1 on 1e20) from looping forever.
  double x = min;
  // x gathers rounding error with each addition, so the end is tested with half a step to spare.
  // From 0 to 1 by 0.1 the last x lands just off 1 and still counts, while the next, near 1.1,
  // lies past 1.05 and ends the loop.
  for (int i = 0; i <= kMaximumRangeSteps + 1 && x <= max + step * 0.5; ++i, x += step) {
    // A whole number is written as integer digits: no "-0", and no fraction.
    const std::string text = (x == std::trunc(x)) ? HVTetherNumberText::shortest(x == 0 ? 0.0 : x)
                                                  : HVTetherNumberText::shortest(x);
    pairs.emplace_back(parsedOrOption(text, id), text);
  }
  return pairs;
}

std::string joined(const std::vector<std::string> &parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

// MARK: Mapping

HVGPhotoDriver::MappedWidgets HVGPhotoDriver::mapWidgets(
    const std::vector<HVBridgeDictionary> &rows, HVTetherBrand brand) {
  // Works from the rows and the brand alone and leaves the open camera's state untouched;
  // applyWidgets stores the result. Each property that finds a widget adds one mapping and one
  // descriptor, in the order of the table.
  MappedWidgets out;
  // Name to the first row of that name.
  std::vector<std::pair<std::string_view, const HVBridgeDictionary *>> index;
  for (const HVBridgeDictionary &row : rows) {
    if (row.empty()) continue;
    const HVBridgeValue *name = row.find(HVBridgeKey::name);
    // Points at the string inside the row instead of copying it, because the index keeps a
    // string_view of it. The views hold as long as rows is not changed. A row whose name is
    // missing or not a string is passed over.
    const std::string *text = name ? std::get_if<std::string>(&name->storage()) : nullptr;
    if (!text) continue;
    if (out.names.insert(*text).second) index.emplace_back(*text, &row);
  }
  const auto rowNamed = [&](const std::string &name) -> const HVBridgeDictionary * {
    for (const auto &[rowName, row] : index) {
      if (rowName == name) return row;
    }
    return nullptr;
  };

  for (const HVTetherPropertyID id : HVTetherWidgetTable::properties(brand)) {
    const HVBridgeDictionary *row = nullptr;
    std::string widget;
    // The candidates are tried in the table's order and the first one the camera has wins, so
    // their order there is a priority.
    for (const std::string &candidate : HVTetherWidgetTable::widgetNames(id, brand)) {
      if ((row = rowNamed(candidate))) {
        widget = candidate;
        break;
      }
    }
    // A property without a widget gets no mapping at all, which is what makes setProperty answer
    // notSupported for it.
    if (!row) continue;

    const std::string type = row->text(HVBridgeKey::type).value_or("");
    const bool readonly = row->boolean(HVBridgeKey::readonly).value_or(false);
    const std::optional<std::string> valueText = row->text(HVBridgeKey::value);
    // Read as the widget tree reads them, so that the two show one widget alike.
    const std::optional<std::vector<std::string>> choices = row->textList(HVBridgeKey::choices);

    Pairs pairs;
    // The save target comes first because its choices need their own translation. It never falls
    // through to the range branch, and without choices it simply gets no pairs.
    if (id == HVTetherPropertyID::saveTarget) {
      pairs = saveTargetPairs(choices.value_or(std::vector<std::string>{}));
    } else if (choices) {
      pairs = choicePairs(*choices, id);
    } else if (type == HVBridgeWidgetType::range) {
      const auto min = row->number(HVBridgeKey::min);
      const auto max = row->number(HVBridgeKey::max);
      const auto step = row->number(HVBridgeKey::step);
      // All three numbers are needed. If one is absent the pairs stay empty and the property is
      // shown without offers.
      if (min && max && step) pairs = rangePairs(*min, *max, *step, id);
    }

    std::optional<HVTetherPropertyValue> current;
    if (valueText) {
      if (id == HVTetherPropertyID::saveTarget) {
        current = saveTargetOption(HVTetherWidgetTable::saveTargetFromLibgphoto2Choice(*valueText));
      } else {
        // Looked up by the camera's text, so that the current value is the same as the one
        // offered. A text that choicePairs dropped as a duplicate is not found here, but parsing
        // it gives the equal value again.
        const auto pair = std::find_if(pairs.begin(), pairs.end(),
                                       [&](const auto &p) { return p.second == *valueText; });
        current = pair != pairs.end() ? pair->first : parsedOrOption(*valueText, id);
      }
    }

    // Empty pairs also make a property read-only to the user: a range from 0 to 100 by 0.4 has 250
    // steps, offers nothing and so counts as not writable here.
    const bool writable = !readonly && !pairs.empty() && isWritableType(type);
    std::vector<HVTetherPropertyValue> offered;
    if (writable) {
      // The offered values are copied out before the pairs are moved into the mapping below; the
      // other way round the list would be empty.
      offered.reserve(pairs.size());
      for (const auto &pair : pairs)
        offered.push_back(pair.first);
    }
    out.mappings.emplace_back(id, Mapping{widget, type, std::move(pairs)});
    out.properties.push_back(
        HVTetherPropertyDescriptor{id, std::move(current), std::move(offered), writable});
  }
  return out;
}

// Replaces names, mappings and properties together so that they describe the same rows. References
// and iterators into the old mappings are invalid afterwards. The rows themselves are not stored,
// so callers may pass last_widgets.
void HVGPhotoDriver::applyWidgets(const std::vector<HVBridgeDictionary> &rows) {
  OpenCamera &state = openCamera();
  MappedWidgets mapped = mapWidgets(rows, state.brand);
  state.widget_names = std::move(mapped.names);
  state.mappings = std::move(mapped.mappings);
  state.last_properties = std::move(mapped.properties);
}

// Call this after changing last_widgets. The old properties are copied first because applyWidgets
// overwrites them, and the event goes out only when the two lists differ.
void HVGPhotoDriver::remapAndNotify() {
  OpenCamera &state = openCamera();
  const std::vector<HVTetherPropertyDescriptor> before = state.last_properties;
  applyWidgets(state.last_widgets);
  if (state.last_properties != before) sendEvent(HVTetherEvent::properties(state.last_properties));
}

// MARK: Whole read

std::optional<std::vector<HVBridgeDictionary>> HVGPhotoDriver::readSettings(bool fresh) {
  OpenCamera &state = openCamera();
  // An empty cache counts as no cache, so the camera is read even when the caller did not ask for
  // fresh rows.
  if (!fresh && !state.last_widgets.empty()) return state.last_widgets;
  const WallDate start = wallNow();
  HVGPhotoError error;
  std::optional<std::vector<HVBridgeDictionary>> rows = bridge->readConfig(&error);
  // On failure the cached rows and both read times stay as they were.
  if (!rows) return std::nullopt;
  // Only the rows are replaced here. Mappings and properties keep describing the earlier rows
  // until applyWidgets runs on the new ones.
  state.last_widgets = *rows;
  const HVInstant at = now();
  state.last_config_read = at;
  // scheduleSingleReads measures its spacing from this time, so a whole read also holds back the
  // single reads.
  state.last_any_read = at;
  log_.notice(HV_LOG_TAG "settings read: %ld widgets in %ld ms%s", static_cast<long>(rows->size()),
              static_cast<long>(elapsedMilliseconds(start)), fresh ? "" : " (on request)");
  return rows;
}

// MARK: Writing a property

std::string HVGPhotoDriver::widgetText(HVTetherPropertyID id, const Mapping &mapping,
                                       const HVTetherPropertyValue &value) {
  // Turns a value into the text to write, trying an exact match, then the nearest tolerant match,
  // then the fallbacks for save targets and ranges. It throws invalidValue when none applies, so
  // nothing has been sent to the camera by then.
  const auto &pairs = mapping.pairs;
  auto chosen =
      std::find_if(pairs.begin(), pairs.end(), [&](const auto &p) { return p.first == value; });
  if (chosen == pairs.end()) {
    // The nearest of the tolerant matches, the first of equally near ones: on a range's
    // dense grid (f/2.8 to f/22 by 0.1) several steps lie within the tolerance, and the
    // first of them (f/7.9 for f/8) is not the value asked for.
    const std::optional<double> wanted = value.number();
    double nearest = 0;
    for (auto pair = pairs.begin(); pair != pairs.end(); ++pair) {
      if (!pair->first.matches(value)) continue;
      const std::optional<double> number = pair->first.number();
      const double distance = wanted && number ? std::fabs(*number - *wanted) : 0;
      // The first match is taken whatever its distance; later ones must be strictly nearer. For a
      // wanted 8 with matches near 7.9, 8.0 and 8.1 the distances are about 0.1, 0 and 0.1, so 8.0
      // wins. Without numbers to compare each distance is 0 and the first match stays.
      if (chosen == pairs.end() || distance < nearest) {
        chosen = pair;
        nearest = distance;
      }
    }
  }
  // This is the camera's own spelling from the pair, not a text formatted from the value.
  if (chosen != pairs.end()) return chosen->second;

  const HVTetherPropertyCatalog::Entry entry = HVTetherPropertyCatalog::entry(id);
  // Reached when no pair equals or matches the target. If "camera" is asked for and the choices
  // read only as host and both, the loop below returns the text of the both choice.
  if (id == HVTetherPropertyID::saveTarget && value.ifOption()) {
    const std::string &text = *value.ifOption();
    // Any text but "host" asks for a choice that keeps the file on the card.
    const bool wantHost = text == HVTetherSaveTarget(HVTetherSaveTarget::host).rawValue();
    for (const auto &pair : pairs) {
      const bool isHost = HVTetherWidgetTable::saveTargetFromLibgphoto2Choice(pair.second) ==
                          HVTetherSaveTarget::host;
      if (isHost == wantHost) return pair.second;
    }
    throw HVTetherError(HVTetherError::Code::invalidValue,
                        "The camera offers no \u201c" + text + "\u201d capture target.");
  }
  // Serves values that fall between the listed steps and ranges that rangePairs gave no list for.
  if (mapping.type == HVBridgeWidgetType::range) {
    // A finite number only: "nan" or "inf" would reach the camera as garbage.
    const std::optional<double> number = value.number();
    if (number && std::isfinite(*number)) return HVTetherNumberText::shortestWithFraction(*number);
  }
  // A widget that offers no value at all (a text such as the battery level) is one
  // the properties show read-only: an empty list of offers would tell nothing more.
  if (pairs.empty()) {
    throw HVTetherError(HVTetherError::Code::invalidValue,
                        entry.title + " is read-only on this camera.");
  }
  std::vector<std::string> labels;
  labels.reserve(pairs.size());
  for (const auto &pair : pairs)
    labels.push_back(HVTetherValueFormatter::label(pair.first, id));
  throw HVTetherError(HVTetherError::Code::invalidValue,
                      "The camera does not offer " + HVTetherValueFormatter::label(value, id) +
                          " for " + entry.title + " now (it offers: " + joined(labels, ", ") +
                          ").");
}

// Translates the value, writes it, shows it from the cache at once and then queues re-reads to
// learn what the camera really settled on. The cache is touched only after the write has
// succeeded.
void HVGPhotoDriver::setProperty(HVTetherPropertyID property, const HVTetherPropertyValue &value) {
  sequence_.check();
  guarded([&] {
    sequence_.check();
    OpenCamera &state = requireCamera();
    const auto found = std::find_if(state.mappings.begin(), state.mappings.end(),
                                    [&](const auto &entry) { return entry.first == property; });
    if (found == state.mappings.end()) {
      throw HVTetherError(HVTetherError::Code::notSupported,
                          "The camera exposes no " +
                              HVTetherPropertyCatalog::entry(property).title +
                              " through libgphoto2.");
    }
    // Copies: the re-mapping below replaces `mappings`.
    const std::string widget = found->second.widget;
    const std::string text = widgetText(property, found->second, value);

    HVGPhotoError error;
    if (!bridge->setConfig(widget, HVBridgeValue(text), &error)) {
      throw tetherError(HVDriverError::from(error));
    }

    const auto row =
        std::find_if(state.last_widgets.begin(), state.last_widgets.end(),
                     [&](const auto &r) { return r.text(HVBridgeKey::name) == widget; });
    if (row != state.last_widgets.end()) {
      // The written text stands in until the queued read replaces the row with the camera's own
      // answer. Without a cached row there is nothing to patch, and the single read adds it.
      row->set(HVBridgeKey::value, text);
      remapAndNotify();
    }

    // The written widget may occur again among the refresh names; scheduleSingleReads drops the
    // repeat.
    std::vector<std::string> names{widget};
    const std::vector<std::string> refresh = refreshWidgetNames();
    names.insert(names.end(), refresh.begin(), refresh.end());
    // A delay of 0 still waits until the minimum spacing since the last read has passed.
    scheduleSingleReads(names, "after writing " + widget, 0);
  });
}

// MARK: Single reads

std::vector<std::string> HVGPhotoDriver::refreshWidgetNames() const {
  // Names come from the current mappings, so they are the widgets this camera really has. Refresh
  // properties without a mapping are skipped.
  const auto &mappings = openCamera().mappings;
  std::vector<std::string> names;
  for (const HVTetherPropertyID id : kRefreshPropertyIDs) {
    const auto found = std::find_if(mappings.begin(), mappings.end(),
                                    [&](const auto &entry) { return entry.first == id; });
    if (found != mappings.end()) names.push_back(found->second.widget);
  }
  return names;
}

// Collects names into one pending batch with one due time, the earliest asked for. If the last
// read was at 10.0 s and a call at 10.2 s asks for 0.3 s, the wish is 10.5 but the spacing moves
// it to 11.0.
void HVGPhotoDriver::scheduleSingleReads(const std::vector<std::string> &names,
                                         const std::string &reason, double afterSeconds) {
  OpenCamera &state = openCamera();
  std::vector<std::string> fresh;
  for (const std::string &name : names) {
    if (!state.pending_single_reads.contains(name) &&
        std::find(fresh.begin(), fresh.end(), name) == fresh.end()) {
      fresh.push_back(name);
    }
  }
  // When a batch is already due the call goes on even without new names, since it may bring the
  // due time forward.
  if (fresh.empty() && !state.single_reads_due) return;
  if (!fresh.empty()) {
    state.pending_single_reads.insert(fresh.begin(), fresh.end());
    if (state.single_reads_reason.empty()) {
      // The reasons serve the log line of the batch. One whose text is already contained in the
      // collected reasons is not added again.
      state.single_reads_reason = reason;
    } else if (state.single_reads_reason.find(reason) == std::string::npos) {
      state.single_reads_reason += ", " + reason;
    }
  }
  if (state.pending_single_reads.empty()) return;

  const auto seconds = [](double s) {
    return std::chrono::duration_cast<HVDuration>(std::chrono::duration<double>(s));
  };
  HVInstant target = hvInstantAfter(now(), seconds(std::max(afterSeconds, 0.0)));
  if (state.last_any_read) {
    target =
        std::max(target, hvInstantAfter(*state.last_any_read, seconds(kMinimumReadSpacingSeconds)));
  }
  // A batch due sooner already covers these names. Only an earlier target replaces the due time
  // and asks for another pump.
  if (state.single_reads_due && *state.single_reads_due <= target) return;
  state.single_reads_due = target;
  schedulePump(target);
}

void HVGPhotoDriver::runSingleReads() {
  try {
    OpenCamera &state = openCamera();
    const std::vector<std::string> names(state.pending_single_reads.begin(),
                                         state.pending_single_reads.end());
    const std::string reason = state.single_reads_reason;
    // Emptied before the reads begin, so a name queued again from here on counts as new. A name
    // whose read fails is not put back.
    state.pending_single_reads.clear();
    state.single_reads_reason.clear();
    if (names.empty()) return;

    const WallDate start = wallNow();
    long succeeded = 0;
    for (const std::string &name : names) {
      HVGPhotoError error;
      std::optional<HVBridgeDictionary> row = bridge->readSingleConfig(name, &error);
      if (row) {
        noteCameraCall();
        ++succeeded;
        // A known row is replaced in place and a new one appended, so there is never a second row
        // of the same name added here; mapWidgets would look only at the first.
        const auto cached =
            std::find_if(state.last_widgets.begin(), state.last_widgets.end(),
                         [&](const auto &r) { return r.text(HVBridgeKey::name) == name; });
        if (cached != state.last_widgets.end()) {
          *cached = *std::move(row);
        } else {
          state.last_widgets.push_back(*std::move(row));
        }
        continue;
      }
      const HVDriverError driverError = HVDriverError::from(error);
      // An I/O error ends the whole batch, as the remaining reads would meet the same lost camera.
      // Returning right after cameraLost also keeps the code below from using state again. Other
      // errors cost only the one widget, whose cached row stays.
      if (isIOError(driverError)) {
        cameraLost(driverError);
        return;
      }
      log_.notice(HV_LOG_TAG "single read of %s failed: %s", name.c_str(),
                  driverError.description.c_str());
    }

    // Taken after the loop, so the spacing runs from the end of the batch, and it is set even when
    // no read succeeded.
    state.last_any_read = now();
    log_.notice(HV_LOG_TAG "settings read: %ld/%ld single widgets (%s) in %ld ms \u2014 %s",
                succeeded, static_cast<long>(names.size()), joined(names, ", ").c_str(),
                static_cast<long>(elapsedMilliseconds(start)), reason.c_str());
    // One remap for the whole batch means at most one properties event, however many widgets
    // changed.
    if (succeeded > 0) remapAndNotify();
  } catch (...) {
    // A pump step must not throw; the next read or write brings the cache back.
    log_.error(HV_LOG_TAG "single reads failed: %s",
               HVDriverError::fromCurrentException().description.c_str());
  }
}

// MARK: Camera event texts

void HVGPhotoDriver::handleCameraEventText(const std::string &text) {
  OpenCamera &state = openCamera();
  std::optional<std::string> name;
  if (const std::size_t marker = text.find(kChangedMarker); marker != std::string::npos) {
    const std::size_t start = marker + kChangedMarker.size();
    // For a text holding changed, "iso" to "400" the search starts behind the opening quote and
    // stops at the next one, giving iso. An empty name or a missing closing quote leaves name
    // unset.
    const std::size_t end = text.find('"', start);
    if (end != std::string::npos && end > start) name = text.substr(start, end - start);
  }

  std::string outcome = "ignored (not a bar property)";
  // Only widgets that back a mapped property are worth a read; other changes are just logged.
  if (name && std::any_of(state.mappings.begin(), state.mappings.end(),
                          [&](const auto &entry) { return entry.second.widget == *name; })) {
    // Further events within the 0.3 s join the same pending batch instead of causing reads of
    // their own.
    scheduleSingleReads({*name}, "event " + *name, 0.3);
    outcome = "single read of " + *name;
  }

  const WallDate at = wallNow();
  // Limits the log only; the read has been scheduled above by now. With events at 0, 0.5, 1.5 and
  // 2.1 s the first is logged, the next two are counted, and the fourth is logged with "+2
  // events".
  if (state.event_log_last && at - *state.event_log_last < kEventLogIntervalSeconds) {
    ++state.event_log_skipped;
    return;
  }
  // Saved before the counter is reset, since the suffix below still needs it.
  const std::int64_t skipped = state.event_log_skipped;
  state.event_log_last = at;
  state.event_log_skipped = 0;
  const std::string suffix =
      skipped < 1 ? std::string()
                  : " (+" + std::to_string(skipped) + " events in the last " +
                        std::to_string(static_cast<long>(kEventLogIntervalSeconds)) + " s)";
  log_.notice(HV_LOG_TAG "camera event: %s \u2192 %s%s", text.c_str(), outcome.c_str(),
              suffix.c_str());
}
