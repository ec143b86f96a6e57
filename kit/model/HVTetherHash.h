// Hashing for the kit's value records: a record that offers `size_t hashValue() const`
// is usable as a key of std::unordered_map and std::unordered_set.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

template <class T>
concept HVHashable = requires(const T &t) {
  { t.hashValue() } -> std::convertible_to<std::size_t>;
};

template <HVHashable T>
struct std::hash<T> {
  std::size_t operator()(const T &value) const noexcept { return value.hashValue(); }
};

// Feeds values into one hash, in order.
class HVHasher {
 public:
  template <class T>
  HVHasher &combine(const T &value) {
    mix(std::hash<T>{}(value));
    return *this;
  }
  template <class T>
  HVHasher &combine(const std::optional<T> &value) {
    mix(value ? 1 : 0);
    if (value) combine(*value);
    return *this;
  }
  template <class T>
  HVHasher &combine(const std::vector<T> &values) {
    mix(values.size());
    for (const T &v : values)
      combine(v);
    return *this;
  }
  std::size_t finalize() const { return state_; }

 private:
  void mix(std::size_t h) { state_ ^= h + 0x9e3779b97f4a7c15ULL + (state_ << 6) + (state_ >> 2); }
  std::size_t state_ = 0xcbf29ce484222325ULL;
};
