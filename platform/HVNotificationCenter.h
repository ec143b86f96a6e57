// Process-wide named notifications: a poster says that something changed, and every
// observer of that name is called on the queue it chose. Every member may be called
// from any thread.
//
// Posting never calls an observer on the poster's thread, so a poster may post while
// holding its own locks or from a thread that must not wait. An observer stays
// registered for as long as its HVNotificationObservation lives; once that is
// destroyed or cancelled no call of it starts (one already running may finish). An
// observer whose queue is gone is skipped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/HVMutex.h"
#include "platform/HVSerialQueue.h"

struct HVNotification {
  std::string name;
  // Identifies the poster; compared, never dereferenced by the centre.
  const void *object = nullptr;
};

class HVNotificationCenter;

class HVNotificationObservation {
 public:
  HVNotificationObservation() = default;
  ~HVNotificationObservation() { cancel(); }
  HVNotificationObservation(HVNotificationObservation &&) noexcept = default;
  HVNotificationObservation &operator=(HVNotificationObservation &&other) noexcept;
  HVNotificationObservation(const HVNotificationObservation &) = delete;
  HVNotificationObservation &operator=(const HVNotificationObservation &) = delete;

  void cancel();

  struct Registration;

 private:
  friend class HVNotificationCenter;
  explicit HVNotificationObservation(std::shared_ptr<Registration> registration)
      : registration_(std::move(registration)) {}
  std::shared_ptr<Registration> registration_;
};

class HVNotificationCenter {
 public:
  using Observer = std::function<void(const HVNotification &)>;

  static HVNotificationCenter &defaultCenter();

  // Calls `observer` on `queue` for every later post of `name`; with `object` set,
  // only for posts by that object.
  [[nodiscard]] HVNotificationObservation addObserver(std::string name, const void *object,
                                                      const std::shared_ptr<HVSerialQueue> &queue,
                                                      Observer observer);

  void post(const std::string &name, const void *object);

 private:
  HVMutex mutex_;
  std::vector<std::weak_ptr<HVNotificationObservation::Registration>> registrations_
      HV_GUARDED_BY(mutex_);
};
