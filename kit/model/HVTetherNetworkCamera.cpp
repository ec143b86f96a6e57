/*
 * Checks a typed-in network camera, turns it into the descriptor it is listed under, and converts
 * between host and port and the "ptpip:" path. The descriptor is put together from the trimmed
 * host, the effective port, the vendor and the display name, but it does not call problem(), so
 * callers have to ask that first. The path splitter works on text alone and also copes with
 * bracketed hosts and extra ports, which problem() would not let a user enter.
 */
#include "kit/model/HVTetherNetworkCamera.h"

#include <charconv>

#include "kit/model/HVTetherJSON.h"
#include "kit/model/HVTetherNumberReader.h"
#include "kit/model/HVTetherText.h"

namespace {

constexpr const char *kID = "id";
constexpr const char *kName = "name";
constexpr const char *kHost = "host";
constexpr const char *kPort = "port";
constexpr const char *kModel = "model";

constexpr std::string_view kPTPIPPrefix = "ptpip:";
constexpr int64_t kFujifilmPort = 55740;

// The first space-separated word, empty words skipped; empty when there is none.
std::string firstWord(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return "";
  const std::size_t end = text.find(' ', begin);
  return std::string(text.substr(begin, end == std::string_view::npos ? text.npos : end - begin));
}

// A member read forgivingly: absent when missing, null or of another type.
template <class T>
std::optional<T> forgiving(const HVJSONReader &reader, const char *key) {
  // Only a decoding error becomes an absent value; other exceptions pass through to the caller.
  try {
    return reader.optional<T>(key);
  } catch (const HVTetherDecodingError &) {
    return std::nullopt;
  }
}

}  // namespace

int64_t HVTetherNetworkCamera::defaultPort(std::string_view model) {
  // The search is case-sensitive and finds the word anywhere in the model name, so "Fujifilm"
  // counts as well.
  return model.find("Fuji") != std::string_view::npos ? kFujifilmPort : kHVPTPIPPort;
}

std::string HVTetherNetworkCamera::trimmedHost() const {
  return HVTetherText::trimmedOfBlanksAndLineBreaks(host);
}

std::optional<std::string> HVTetherNetworkCamera::problem() const {
  const std::string h = trimmedHost();
  if (h.empty()) return "The host is empty.";
  // A colon in the host would shift the fields of the path that ptpipPath joins with colons.
  if (HVTetherText::containsWhitespace(h) || h.find(':') != std::string::npos ||
      h.find('/') != std::string::npos)
    return "\u201c" + h +
           "\u201d is not a host name or an IPv4 address (IPv6 is not supported by "
           "libgphoto2's PTP/IP port).";
  // An absent port passes, because effectivePort then takes the model's default.
  if (port && (*port < 1 || *port > 65535))
    return "The port " + std::to_string(*port) + " is out of range (1\u202665535).";
  if (HVTetherText::trimmedOfBlanks(model).empty()) return "Choose the camera's libgphoto2 model.";
  return std::nullopt;
}

std::string HVTetherNetworkCamera::vendor() const {
  // Without this case the first word of the generic model, "PTP/IP", would be given as the vendor.
  if (model == kHVNetworkCameraGenericModel) return "";
  std::string word = firstWord(model);
  if (word == "Fuji") return "Fujifilm";
  return word;
}

std::string HVTetherNetworkCamera::displayName() const {
  std::string trimmedName = HVTetherText::trimmedOfBlanks(name);
  if (!trimmedName.empty()) return trimmedName;
  return model + " at " + trimmedHost();
}

HVTetherCameraDescriptor HVTetherNetworkCamera::descriptor(const HVTetherBackendID &backend) const {
  const std::string h = trimmedHost();
  const int64_t p = effectivePort();
  HVTetherCameraDescriptor d;
  // Built from the UUID rather than the host or name, so the descriptor keeps its id when the user
  // edits those.
  d.id = backend.rawValue() + ":net:" + id.uuidString();
  d.backend = backend;
  d.vendor = vendor();
  d.model = model;
  d.transport = HVTetherTransport::network(h, p);
  d.port = ptpipPath(h, p);
  d.networkName = displayName();
  return d;
}

std::string HVTetherNetworkCamera::ptpipPath(std::string_view address, int64_t port) {
  return std::string(kPTPIPPrefix) + std::string(address) + ":" + std::to_string(port);
}

std::optional<HVTetherNetworkCamera::PTPIPConnections> HVTetherNetworkCamera::ptpipConnections(
    std::string_view path) {
  if (!path.starts_with(kPTPIPPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kPTPIPPrefix.size());
  PTPIPConnections result;
  // A host with colons comes in brackets.
  std::size_t end = rest.find(':', rest.starts_with('[') ? rest.find(']') : 0);
  // For "[fe80::1]:15740" the colon search starts at the closing bracket, index 8, and finds index
  // 9, so the host is "[fe80::1]". When no colon is found, end is npos and the whole rest becomes
  // the host.
  result.host = std::string(rest.substr(0, end));
  if (result.host.size() > 2 && result.host.front() == '[' && result.host.back() == ']')
    result.host = result.host.substr(1, result.host.size() - 2);
  // Each turn drops the text up to and including the colon, then reads one field: "55740:55741"
  // gives 55740, then 55741, and the missing colon ends the loop.
  while (end != std::string_view::npos) {
    rest.remove_prefix(end + 1);
    end = rest.find(':');
    const std::string_view field = rest.substr(0, end);
    std::uint16_t number = 0;
    const auto [last, problem] = std::from_chars(field.data(), field.data() + field.size(), number);
    // The whole field must be a number that fits 16 bits; "", "15740x" and "70000" are skipped
    // without failing the path.
    if (problem == std::errc() && last == field.data() + field.size()) result.ports.insert(number);
  }
  result.ports.insert(static_cast<std::uint16_t>(kHVPTPIPPort));
  return result;
}

bool HVTetherNetworkCamera::isIPv4Literal(std::string_view text) {
  int pieces = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Counted before the piece is checked, so "1.2.3.4.5" is refused at its fifth piece.
    if (++pieces > 4) return false;
    if (piece.size() < 1 || piece.size() > 3 || !HVTetherNumberReader::isASCIIDigits(piece))
      return false;
    // The result can be dereferenced unchecked, since one to three ASCII digits always parse.
    if (*HVTetherNumberReader::integer(piece) > 255) return false;
    if (dot == std::string_view::npos) break;
    // After a trailing dot, start equals the text's size; substr then gives an empty piece, which
    // the length check refuses.
    start = dot + 1;
  }
  return pieces == 4;
}

std::size_t HVTetherNetworkCamera::hashValue() const {
  return HVHasher().combine(id).combine(name).combine(host).combine(port).combine(model).finalize();
}

HVTetherNetworkCamera HVTetherNetworkCamera::fromJSON(const HVJSONReader &reader) {
  reader.requireObject();
  HVTetherNetworkCamera c;
  // Without a readable id the random one from the member initializer stays, so decoding the same
  // object twice gives two different ids.
  if (std::optional<HVTetherUUID> id = forgiving<HVTetherUUID>(reader, kID)) c.id = *id;
  c.name = forgiving<std::string>(reader, kName).value_or("");
  c.host = forgiving<std::string>(reader, kHost).value_or("");
  c.port = forgiving<int64_t>(reader, kPort);
  c.model = forgiving<std::string>(reader, kModel).value_or(kHVNetworkCameraGenericModel);
  return c;
}

nlohmann::json HVTetherNetworkCamera::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  hvPut(out, kID, id);
  hvPut(out, kName, name);
  hvPut(out, kHost, host);
  hvPut(out, kPort, port);
  hvPut(out, kModel, model);
  return out;
}
