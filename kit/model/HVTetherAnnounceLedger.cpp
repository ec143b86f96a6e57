/*
 * Judges each announced path against three time-limited records: recent deletions, recent paths
 * and recent signatures. announce() first drops what has expired at the given time, then checks
 * them in that order and records the path only when it is new.
 */
#include "kit/model/HVTetherAnnounceLedger.h"

#include <chrono>

namespace {

// An entry dated after `now` (dates handed in out of order) is never old.
bool isOlderThan(HVTetherDate date, HVTetherDate now, double seconds) {
  return std::chrono::duration<double>(now - date).count() >= seconds;
}

}  // namespace

void HVTetherAnnounceLedger::prune(HVTetherDate now) {
  std::erase_if(paths_, [&](const auto &entry) { return isOlderThan(entry.second, now, window); });
  std::erase_if(signatures_,
                [&](const auto &entry) { return isOlderThan(entry.second, now, window); });
  // Runs after the signatures are pruned, since a path's link is dropped once its signature is
  // gone.
  std::erase_if(signatureOf_,
                [&](const auto &entry) { return !signatures_.contains(entry.second); });
  std::erase_if(tombstones_, [&](const auto &entry) {
    return isOlderThan(entry.second, now, deletedEchoWindow);
  });
}

HVTetherAnnounceLedger::Verdict HVTetherAnnounceLedger::announce(
    const std::string &path, const std::optional<std::string> &signature, HVTetherDate at) {
  prune(at);
  if (tombstones_.contains(path)) return Verdict::deletedEcho;
  // A repeat does not renew the entry: a path announced at 0 s and repeated at 59 s is new again
  // at 60 s.
  if (paths_.contains(path)) return Verdict::alreadyAnnounced;
  if (signature && signatures_.contains(*signature)) return Verdict::sameObject;
  paths_[path] = at;
  if (signature) {
    signatures_[*signature] = at;
    signatureOf_[path] = *signature;
  }
  return Verdict::announce;
}

void HVTetherAnnounceLedger::deleted(const std::string &path, HVTetherDate at, bool echoes) {
  paths_.erase(path);
  if (const auto it = signatureOf_.find(path); it != signatureOf_.end()) {
    signatures_.erase(it->second);
    signatureOf_.erase(it);
  }
  if (echoes) {
    tombstones_[path] = at;
  } else {
    // An older tombstone would otherwise suppress a new file at this path.
    tombstones_.erase(path);
  }
}

void HVTetherAnnounceLedger::reset() {
  paths_.clear();
  signatures_.clear();
  signatureOf_.clear();
  tombstones_.clear();
}
