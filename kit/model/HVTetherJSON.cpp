/*
 * Turns JSON text into typed values and reports bad input as an HVTetherDecodingError that carries
 * the path to the offending value. hvParseJSON builds the document, then HVJSONReader walks it:
 * member and elements hand out child readers whose path is one piece longer. The decode functions
 * check the JSON type before they convert. Dates travel as strings, through the pair of ISO 8601
 * functions at the end.
 */
#include "kit/model/HVTetherJSON.h"

#include <cmath>
#include <cstdio>
#include <ctime>

HVTetherDecodingError::HVTetherDecodingError(Kind kind, std::vector<std::string> codingPath,
                                             std::string description)
    : kind_(kind), codingPath_(std::move(codingPath)), description_(std::move(description)) {}

// The dot goes in once something has been written, so an empty path gives an empty string and
// {"file", "Index 2"} gives "file.Index 2".
std::string HVTetherDecodingError::codingPathText() const {
  std::string out;
  for (const std::string &piece : codingPath_) {
    if (!out.empty()) out += '.';
    out += piece;
  }
  return out;
}

namespace {

const char *typeName(const nlohmann::json &v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "a dictionary";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    // Takes the library's remaining kinds, binary and discarded.
    default:
      return "an unsupported value";
  }
}

}  // namespace

nlohmann::json hvParseJSON(std::string_view text) {
  using Kind = HVTetherDecodingError::Kind;
  // Asked as each array or object opens, with the number of those around it.
  auto depthLimit = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json &) {
    // The outermost array or object arrives with depth 0, so 256 nested levels pass with depths 0
    // to 255 and the 257th is refused.
    if ((event == nlohmann::json::parse_event_t::array_start ||
         event == nlohmann::json::parse_event_t::object_start) &&
        depth >= kHVJSONMaxDepth) {
      // This type does not derive from the library's exception, so it passes the catch below with
      // its own message.
      throw HVTetherDecodingError(Kind::dataCorrupted, {},
                                  "The given data was not valid JSON. It nests deeper than " +
                                      std::to_string(kHVJSONMaxDepth) + " levels.");
    }
    // Returning false would silently drop the value from the document instead of failing.
    return true;
  };
  try {
    return nlohmann::json::parse(text, depthLimit);
  } catch (const nlohmann::json::exception &e) {
    // A syntax error, and also a number beyond the range of a double ("1e999"), which
    // the parser reports as out of range rather than as a parse error.
    throw HVTetherDecodingError(Kind::dataCorrupted, {},
                                std::string("The given data was not valid JSON. ") + e.what());
  }
}

// Keeps the address of the value, not a copy, so the document must outlive this reader and the
// readers derived from it. A temporary document lasts just to the end of the full expression,
// which is enough for hvDecodeJSON.
HVJSONReader::HVJSONReader(const nlohmann::json &value, std::vector<std::string> codingPath)
    : value_(&value), codingPath_(std::move(codingPath)) {}

void HVJSONReader::failTypeMismatch(std::string_view expected) const {
  using Kind = HVTetherDecodingError::Kind;
  // A null at the top level or inside an array has not passed through member, so it is sorted out
  // here and gets the same kind as a null member.
  if (value_->is_null()) {
    throw HVTetherDecodingError(
        Kind::valueNotFound, codingPath_,
        "Expected " + std::string(expected) + " value but found null instead.");
  }
  throw HVTetherDecodingError(Kind::typeMismatch, codingPath_,
                              "Expected to decode " + std::string(expected) + " but found " +
                                  typeName(*value_) + " instead.");
}

void HVJSONReader::failDataCorrupted(std::string description) const {
  throw HVTetherDecodingError(HVTetherDecodingError::Kind::dataCorrupted, codingPath_,
                              std::move(description));
}

void HVJSONReader::requireObject() const {
  if (!value_->is_object()) failTypeMismatch("a dictionary");
}

bool HVJSONReader::has(std::string_view key) const {
  // A value that is not an object gives false rather than a failure, so optional alone would read
  // it as having no fields; requireObject is what makes it fail.
  if (!value_->is_object()) return false;
  const auto it = value_->find(key);
  return it != value_->end() && !it->is_null();
}

HVJSONReader HVJSONReader::member(std::string_view key) const {
  requireObject();
  std::vector<std::string> path = codingPath_;
  path.emplace_back(key);
  const auto it = value_->find(key);
  if (it == value_->end()) {
    // A missing key is reported at the path of the enclosing object and named in the text, whereas
    // a null below is reported at the path with the key added.
    throw HVTetherDecodingError(HVTetherDecodingError::Kind::keyNotFound, codingPath_,
                                "No value associated with key \"" + std::string(key) + "\".");
  }
  if (it->is_null()) {
    throw HVTetherDecodingError(
        HVTetherDecodingError::Kind::valueNotFound, path,
        "Expected a value for key \"" + std::string(key) + "\" but found null instead.");
  }
  return HVJSONReader(*it, std::move(path));
}

// Null elements get a reader too, unlike null members, so refusing them is left to the element's
// own decode.
std::vector<HVJSONReader> HVJSONReader::elements() const {
  if (!value_->is_array()) failTypeMismatch("an array");
  std::vector<HVJSONReader> out;
  out.reserve(value_->size());
  for (std::size_t i = 0; i < value_->size(); ++i) {
    std::vector<std::string> path = codingPath_;
    path.push_back("Index " + std::to_string(i));
    out.emplace_back((*value_)[i], std::move(path));
  }
  return out;
}

std::vector<std::string> HVJSONReader::keys() const {
  requireObject();
  std::vector<std::string> out;
  for (auto it = value_->begin(); it != value_->end(); ++it)
    out.push_back(it.key());
  return out;
}

std::string HVJSONCoding<std::string>::decode(const HVJSONReader &reader) {
  // Checked first because get would throw the library's own exception, which has no coding path.
  if (!reader.value().is_string()) reader.failTypeMismatch("a string");
  return reader.value().get<std::string>();
}

bool HVJSONCoding<bool>::decode(const HVJSONReader &reader) {
  // The numbers 0 and 1 are refused as well.
  if (!reader.value().is_boolean()) reader.failTypeMismatch("a boolean");
  return reader.value().get<bool>();
}

double HVJSONCoding<double>::decode(const HVJSONReader &reader) {
  if (!reader.value().is_number()) reader.failTypeMismatch("a number");
  return reader.value().get<double>();
}

HVTetherDate HVJSONCoding<HVTetherDate>::decode(const HVJSONReader &reader) {
  // A value that is not a string fails here as a type mismatch or, for null, a missing value; a
  // string that is not a date fails below as corrupted data.
  const std::string text = reader.as<std::string>();
  std::optional<HVTetherDate> date = hvParseISO8601(text);
  if (!date) reader.failDataCorrupted("Expected date string to be ISO8601-formatted.");
  return *date;
}

std::string hvISO8601(HVTetherDate date) {
  using namespace std::chrono;
  const sys_seconds seconds = floor<std::chrono::seconds>(date);
  // Rounding down keeps the time of day between 0 and 86399 seconds. One second before 1970 falls
  // on 1969-12-31 with 86399 left, printed as 23:59:59; truncating would give 1970-01-01 and a
  // negative time.
  const sys_days day = floor<days>(seconds);
  const year_month_day ymd(day);
  const hh_mm_ss<std::chrono::seconds> time(seconds - day);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return buffer;
}

namespace {

// Takes exactly count ASCII digits, with no sign or space. The result is meaningful just when this
// returns true, since a failure midway leaves the digits read so far. Callers ask for at most four
// digits, so the int cannot overflow.
bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int &out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<HVTetherDate> hvParseISO8601(std::string_view text) {
  using namespace std::chrono;
  int y, mo, d, h, mi, s;
  // Date and time take 19 characters and the zone at least one, so the fixed positions read below
  // are in range.
  if (text.size() < 20) return std::nullopt;
  if (!readDigits(text, 0, 4, y) || text[4] != '-' || !readDigits(text, 5, 2, mo) ||
      text[7] != '-' || !readDigits(text, 8, 2, d) || text[10] != 'T' ||
      !readDigits(text, 11, 2, h) || text[13] != ':' || !readDigits(text, 14, 2, mi) ||
      text[16] != ':' || !readDigits(text, 17, 2, s))
    return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // ok() refuses days that the month lacks, such as 2023-02-29. A second of 60 is let through for
  // leap seconds and carries over: 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  int offsetMinutes = 0;
  const std::string_view zone = text.substr(19);
  if (zone == "Z") {
    offsetMinutes = 0;
  } else if ((zone.size() == 6 || zone.size() == 5) && (zone[0] == '+' || zone[0] == '-')) {
    int oh, om;
    // The colon shifts the minutes by one: they start at 4 in "+05:30" and at 3 in "+0530".
    const std::size_t minutesAt = zone.size() == 6 ? 4 : 3;
    if (!readDigits(zone, 1, 2, oh) || (zone.size() == 6 && zone[3] != ':') ||
        !readDigits(zone, minutesAt, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // The sign applies to hours and minutes together, so "-03:30" gives -210.
    offsetMinutes = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const sys_seconds local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
  // The text shows local time, which is UTC plus the offset, so the offset is subtracted:
  // 09:14:14+02:00 is 07:14:14 UTC.
  const sys_seconds utc = local - minutes(offsetMinutes);
  // A date holds nanoseconds in 64 bits, about 1677 to 2262: a text beyond them names
  // no date (converting it would overflow). Compared in seconds, which cannot overflow.
  const seconds earliest = ceil<seconds>(HVTetherDate::min().time_since_epoch());
  // Rounded down, as the earliest is rounded up, so that both bounds are whole seconds inside the
  // clock's range.
  const seconds latest = floor<seconds>(HVTetherDate::max().time_since_epoch());
  if (utc.time_since_epoch() < earliest || utc.time_since_epoch() > latest) return std::nullopt;
  return HVTetherDate(utc);
}
