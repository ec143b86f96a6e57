// Debug widget tools: the camera's raw configuration as a tree, one widget read by
// name, and one widget written by name with a read-back.
#include <charconv>
#include <cmath>
#include <limits>

#include "access/HVBridgeKeys.h"
#include "driver/HVGPhotoDriver.h"

namespace {

std::string_view trimmedBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The whole text as a number of type T, or nothing (an empty text, trailing junk,
// an overflow). A leading "+" is allowed, blanks around the number too.
template <class T>
std::optional<T> parsedNumber(std::string_view text) {
  text = trimmedBlanks(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value to hand to the bridge for a widget of this type, or nothing when the
// text is not what the widget holds. libgphoto2 stores a range as a float and a
// toggle or date as an int; a text that does not parse must not become a 0 that
// switches a camera setting off.
std::optional<HVBridgeValue> convertedValue(const std::optional<std::string> &type,
                                            const std::string &text, std::string &needs) {
  if (type == HVBridgeWidgetType::range) {
    const std::optional<double> number = parsedNumber<double>(text);
    if (number && std::isfinite(*number) &&
        std::fabs(*number) <= std::numeric_limits<float>::max()) {
      return HVBridgeValue(*number);
    }
    needs = "a finite number";
    return std::nullopt;
  }
  if (type == HVBridgeWidgetType::toggle || type == HVBridgeWidgetType::date) {
    if (const std::optional<std::int32_t> number = parsedNumber<std::int32_t>(text)) {
      return HVBridgeValue(static_cast<std::int64_t>(*number));
    }
    needs = "a whole number of 32 bits";
    return std::nullopt;
  }
  return HVBridgeValue(text);
}

}  // namespace

HVTetherWidgetInfo HVGPhotoDriver::widgetInfo(const HVBridgeDictionary &row) {
  HVTetherWidgetInfo info;
  info.name = row.text(HVBridgeKey::name).value_or("");
  info.label = row.text(HVBridgeKey::label).value_or("");
  info.type = row.text(HVBridgeKey::type).value_or("");
  info.readonly = row.boolean(HVBridgeKey::readonly).value_or(false);
  info.value = row.text(HVBridgeKey::value);
  info.choices = row.textList(HVBridgeKey::choices);
  info.min = row.number(HVBridgeKey::min);
  info.max = row.number(HVBridgeKey::max);
  info.step = row.number(HVBridgeKey::step);
  return info;
}

void HVGPhotoDriver::updateCachedWidget(const HVBridgeDictionary &row, const std::string &name) {
  for (HVBridgeDictionary &cached : openCamera().last_widgets) {
    if (cached.text(HVBridgeKey::name) == name) {
      cached = row;
      return;
    }
  }
}

HVTetherWidgetTree HVGPhotoDriver::widgetTree() {
  sequence_.check();
  return guarded([&] {
    sequence_.check();
    OpenCamera &state = requireCamera();
    std::vector<HVBridgeDictionary> rows;
    if (std::optional<std::vector<HVBridgeDictionary>> settings = readSettings(false)) {
      rows = std::move(*settings);
    }
    if (rows.empty()) {
      HVGPhotoError error;
      std::optional<std::vector<HVBridgeDictionary>> direct = bridge->readConfig(&error);
      if (!direct) throw tetherError(HVDriverError::from(error));
      noteCameraCall();
      rows = std::move(*direct);
    }
    std::vector<HVTetherWidgetInfo> widgets;
    widgets.reserve(rows.size());
    for (const HVBridgeDictionary &row : rows)
      widgets.push_back(widgetInfo(row));
    return HVTetherWidgetTree{state.brand, state.camera.model, std::move(widgets)};
  });
}

HVTetherWidgetInfo HVGPhotoDriver::readWidget(const std::string &name) {
  sequence_.check();
  return guarded([&] {
    sequence_.check();
    requireCamera();
    HVGPhotoError error;
    std::optional<HVBridgeDictionary> row = bridge->readSingleConfig(name, &error);
    if (!row) {
      const HVDriverError failure = HVDriverError::from(error);
      if (isIOError(failure)) cameraLost(failure);
      log_.notice(HV_LOG_TAG "widget %s read failed: %s (debug)", HVLog::clientText(name).c_str(),
                  failure.description.c_str());
      throw tetherError(failure);
    }
    noteCameraCall();
    updateCachedWidget(*row, name);
    HVTetherWidgetInfo info = widgetInfo(*row);
    log_.notice(HV_LOG_TAG "widget %s = %s (debug read)", HVLog::clientText(name).c_str(),
                HVLog::clientText(info.value.value_or("(no value)")).c_str());
    return info;
  });
}

HVTetherWidgetWriteResult HVGPhotoDriver::writeWidget(const std::string &name,
                                                      const std::string &value) {
  sequence_.check();
  return guarded([&] {
    sequence_.check();
    requireCamera();
    std::optional<HVTetherError> writeError;

    // A write whose failure ends the session is thrown; any other is reported in
    // the result, and the read-back still runs.
    auto failed = [&](const HVGPhotoError &error) {
      sequence_.check();  // lambdas are analysed apart from the member they live in
      const HVDriverError failure = HVDriverError::from(error);
      if (isIOError(failure)) {
        cameraLost(failure);
        throw tetherError(failure);
      }
      writeError = tetherError(failure);
    };

    // The widget's type decides how its text converts; it is read first so that a
    // text the widget cannot hold is refused before anything reaches the camera.
    HVGPhotoError error;
    if (std::optional<HVBridgeDictionary> current = bridge->readSingleConfig(name, &error)) {
      noteCameraCall();
      std::string needs;
      std::optional<HVBridgeValue> converted =
          convertedValue(current->text(HVBridgeKey::type), value, needs);
      if (!converted) {
        writeError = HVTetherError(HVTetherError::Code::invalidValue,
                                   "Widget “" + name + "” takes " + needs + "; “" + value +
                                       "” is not one, so nothing was written.");
      } else if (bridge->setConfig(name, *converted, &error)) {
        noteCameraCall();
      } else {
        failed(error);
      }
    } else {
      failed(error);
    }

    std::optional<HVTetherWidgetInfo> after;
    if (bridge->isOpen()) {
      HVGPhotoError readError;
      if (std::optional<HVBridgeDictionary> row = bridge->readSingleConfig(name, &readError)) {
        noteCameraCall();
        updateCachedWidget(*row, name);
        after = widgetInfo(*row);
      } else {
        const HVDriverError failure = HVDriverError::from(readError);
        if (isIOError(failure)) cameraLost(failure);
        log_.notice(HV_LOG_TAG "widget %s read after write failed: %s (debug)",
                    HVLog::clientText(name).c_str(), failure.description.c_str());
      }
    }

    const std::string outcome = writeError ? "refused: " + writeError->message : "ok";
    const std::string readBack = after && after->value ? *after->value : "(nothing)";
    log_.notice(HV_LOG_TAG "widget %s = %s (debug) → %s, reads back %s",
                HVLog::clientText(name).c_str(), HVLog::clientText(value).c_str(), outcome.c_str(),
                HVLog::clientText(readBack).c_str());

    if (bridge->isOpen() && hasWidget(name)) remapAndNotify();

    HVTetherWidgetWriteResult result;
    result.name = name;
    result.requested = value;
    result.ok = !writeError;
    result.error = std::move(writeError);
    result.after = std::move(after);
    return result;
  });
}
