// The bridge's dictionary readers, on the dictionaries the driver builds from the
// kit's JSON entries: any JSON reads as a dictionary (anything but an object as an
// empty one), every typed read of every key answers without failing and agrees with
// the others, and a dictionary without infinite numbers survives its JSON form.
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "access/HVBridgeDictionary.h"
#include "tests/fuzz/HVFuzzCheck.h"

namespace {

// Keys the driver reads from its entries, asked of every dictionary whether it has them.
constexpr std::string_view kKnownKeys[] = {
    "model", "usb_vendor", "usb_product", "choices", "port", "provisional", ""};

bool allFinite(const HVBridgeValue &value);

// An empty dictionary counts as finite. The pointer from find is used unchecked because the key
// comes from the dictionary's own list.
bool allFinite(const HVBridgeDictionary &dictionary) {
  for (const std::string &key : dictionary.keys()) {
    if (!allFinite(*dictionary.find(key))) return false;
  }
  return true;
}

// Only a stored double can fail the test; texts, integers and other plain values fall through to
// true. Lists and dictionaries are searched to their full depth, stopping at the first number that
// is not finite.
bool allFinite(const HVBridgeValue &value) {
  if (const auto *number = std::get_if<double>(&value.storage())) return std::isfinite(*number);
  if (const HVBridgeList *list = value.list()) {
    for (const HVBridgeValue &element : *list) {
      if (!allFinite(element)) return false;
    }
  }
  if (const HVBridgeDictionary *dictionary = value.dictionary()) return allFinite(*dictionary);
  return true;
}

void readValue(const HVBridgeValue &value);

// Walks every entry and, through readValue, whatever is nested in it, so one call from the entry
// point covers the whole tree.
void readDictionary(const HVBridgeDictionary &dictionary) {
  const std::vector<std::string> &keys = dictionary.keys();
  HV_FUZZ_CHECK(keys.size() == dictionary.size(), "keys and size disagree");
  // A strict comparison of neighbours proves order and uniqueness together: "a", "a" fails just as
  // "b", "a" does. Starting at 1 lets lists of no key or one key pass.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    HV_FUZZ_CHECK(keys[i - 1] < keys[i], "keys out of order or repeated");
  }
  for (const std::string &key : keys) {
    const HVBridgeValue *value = dictionary.find(key);
    // This check must precede the reads below, which dereference the pointer; a failed check
    // aborts, so they are not reached with null.
    HV_FUZZ_CHECK(value != nullptr && dictionary.contains(key), "a listed key is not found");
    HV_FUZZ_CHECK(dictionary.text(key) == value->text(), "text reads differ");
    HV_FUZZ_CHECK(dictionary.integer(key) == value->integer(), "integer reads differ");
    HV_FUZZ_CHECK(dictionary.boolean(key) == value->boolean(), "boolean reads differ");
    // A value hands out its list and its dictionary as pointers, so these two checks ask for the
    // same object, not merely an equal one.
    HV_FUZZ_CHECK(dictionary.list(key) == value->list(), "list reads differ");
    HV_FUZZ_CHECK(dictionary.dictionary(key) == value->dictionary(), "dictionary reads differ");
    readValue(*value);
  }
  for (std::string_view key : kKnownKeys) {
    const bool present = dictionary.contains(key);
    HV_FUZZ_CHECK(present == (dictionary.find(key) != nullptr), "contains and find differ");
    // Present keys were compared in the loop above, so only the absent ones need a check here:
    // every typed read must come back empty, without a default.
    if (!present) {
      HV_FUZZ_CHECK(!dictionary.text(key) && !dictionary.integer(key) && !dictionary.number(key) &&
                        !dictionary.boolean(key) && !dictionary.list(key) &&
                        !dictionary.dictionary(key),
                    "a missing key reads as a value");
    }
  }
}

// The equalities work both ways: a number that lacks an integer, double or boolean form fails, and
// so does a text or list that offers one. The two reads with discarded results are made only to
// see that they return.
void readValue(const HVBridgeValue &value) {
  const bool number = value.isNumber();
  HV_FUZZ_CHECK(number == value.integer().has_value(), "a number without an integer value");
  HV_FUZZ_CHECK(number == value.number().has_value(), "a number without a double value");
  HV_FUZZ_CHECK(number == value.boolean().has_value(), "a number without a boolean value");
  HV_FUZZ_CHECK(value.isText() == value.text().has_value(), "a text without its text");
  // Written as an implication: only a text is held to a finite result, so a text such as "1e999"
  // must not read as infinity, while a stored infinite double may.
  HV_FUZZ_CHECK(std::isfinite(value.doubleValue()) || !value.isText(),
                "a text reads as a number that is not finite");
  (void)value.integerValue();
  (void)value.description();
  if (const HVBridgeList *list = value.list()) {
    for (const HVBridgeValue &element : *list)
      readValue(element);
  }
  if (const HVBridgeDictionary *dictionary = value.dictionary()) readDictionary(*dictionary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  // With exceptions off, malformed input such as "[1" comes back as a discarded value, which ends
  // the run quietly instead of counting as a crash.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;

  const HVBridgeDictionary dictionary = HVBridgeDictionary::fromJSON(json);
  HV_FUZZ_CHECK(json.is_object() || dictionary.empty(), "a dictionary of something not an object");
  readDictionary(dictionary);
  // The round trip compares dictionaries, not text. The dump in the message costs nothing on
  // success, because the macro evaluates its message arguments only after the condition has
  // failed.
  if (allFinite(dictionary)) {
    HV_FUZZ_CHECK(HVBridgeDictionary::fromJSON(dictionary.toJSON()) == dictionary,
                  "the JSON form reads back differently: %s", dictionary.toJSON().dump().c_str());
  }

  // The same JSON is read again as a single value, which reaches top-level arrays, texts and
  // numbers that the dictionary reader turns into nothing: 7 gives an empty dictionary above but a
  // number here. The two branches together demand that null, and only null, gives no value.
  if (const std::optional<HVBridgeValue> value = HVBridgeValue::fromJSON(json)) {
    readValue(*value);
    HV_FUZZ_CHECK(!json.is_null(), "null read as a value");
  } else {
    HV_FUZZ_CHECK(json.is_null(), "a JSON value read as nothing");
  }
  return 0;
}
