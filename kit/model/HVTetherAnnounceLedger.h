// Decides whether a camera file the driver is about to announce is new: one file can
// arrive again under the same path, under another path with the same content, or as an
// echo of the driver's own delete. The ledger has no clock: every call carries the
// wall-clock time to judge against. A plain value owned by one driver; not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "kit/model/HVTetherJSON.h"

class HVTetherAnnounceLedger {
 public:
  enum class Verdict {
    announce,          // new: recorded, and to be announced
    alreadyAnnounced,  // this path was announced within `window`
    sameObject,        // another path with the same signature was announced within `window`
    deletedEcho,       // this path was deleted within `deletedEchoWindow`
  };

  // Seconds that announced paths and signatures are remembered.
  static constexpr double window = 60.0;
  // Seconds that a deletion which may echo is remembered.
  static constexpr double deletedEchoWindow = 30.0;

  Verdict announce(const std::string &path, const std::optional<std::string> &signature,
                   HVTetherDate at);
  // Forgets the path and its signature; with `echoes`, tombstones the path so that a
  // file_added echo of this very delete is not announced as new.
  void deleted(const std::string &path, HVTetherDate at, bool echoes);
  void reset();

 private:
  void prune(HVTetherDate now);

  std::unordered_map<std::string, HVTetherDate> paths_;
  std::unordered_map<std::string, HVTetherDate> signatures_;
  std::unordered_map<std::string, std::string> signatureOf_;
  std::unordered_map<std::string, HVTetherDate> tombstones_;
};
