/*
 * Delivers named notifications by queueing one piece of work per matching observer. The
 * observation that addObserver() returns owns the registration, while the centre and the queued
 * work hold it weakly, so ending the observation also stops deliveries that have not begun. mutex_
 * guards the list and each registration's own mutex guards its observer; neither is held while an
 * observer runs.
 */
#include "platform/HVNotificationCenter.h"

#include <algorithm>

struct HVNotificationObservation::Registration {
  std::string name;
  const void *object;
  std::weak_ptr<HVSerialQueue> queue;
  HVMutex mutex;
  // Empty once cancelled.
  HVNotificationCenter::Observer observer HV_GUARDED_BY(mutex);
};

HVNotificationObservation &HVNotificationObservation::operator=(
    HVNotificationObservation &&other) noexcept {
  if (this != &other) {
    cancel();
    registration_ = std::move(other.registration_);
  }
  return *this;
}

void HVNotificationObservation::cancel() {
  if (!registration_) return;
  // Destroyed after the lock is released, since the observer's captures may run code of their own.
  HVNotificationCenter::Observer dropped;
  {
    HVMutexLock lock(registration_->mutex);
    // Dropping the reference alone is not enough: a post() in progress may hold a strong one, and
    // its delivery must then find no observer.
    dropped = std::move(registration_->observer);
    registration_->observer = nullptr;
  }
  // The centre holds registrations weakly; this was the one strong reference.
  registration_.reset();
}

HVNotificationCenter &HVNotificationCenter::defaultCenter() {
  static HVNotificationCenter *center = new HVNotificationCenter;  // lives as long as the process
  return *center;
}

HVNotificationObservation HVNotificationCenter::addObserver(
    std::string name, const void *object, const std::shared_ptr<HVSerialQueue> &queue,
    Observer observer) {
  auto registration = std::make_shared<HVNotificationObservation::Registration>();
  registration->name = std::move(name);
  registration->object = object;
  registration->queue = queue;
  {
    HVMutexLock lock(registration->mutex);
    registration->observer = std::move(observer);
  }
  HVMutexLock lock(mutex_);
  // Clears out ended registrations, so the list does not grow with every past observer.
  std::erase_if(registrations_, [](const auto &weak) { return weak.expired(); });
  registrations_.push_back(registration);
  return HVNotificationObservation(std::move(registration));
}

void HVNotificationCenter::post(const std::string &name, const void *object) {
  // Strong references gathered under mutex_ let the queues be called after it is released.
  std::vector<std::shared_ptr<HVNotificationObservation::Registration>> matching;
  {
    HVMutexLock lock(mutex_);
    for (const auto &weak : registrations_) {
      auto registration = weak.lock();
      if (registration && registration->name == name &&
          (registration->object == nullptr || registration->object == object)) {
        matching.push_back(std::move(registration));
      }
    }
  }
  HVNotification notification{name, object};
  for (auto &registration : matching) {
    auto queue = registration->queue.lock();
    if (!queue) continue;
    // The work holds the registration weakly, so a cancelled observation is not kept
    // alive by deliveries still queued.
    queue->async([weak = std::weak_ptr(registration), notification] {
      auto registration = weak.lock();
      if (!registration) return;
      HVNotificationCenter::Observer observer;
      {
        HVMutexLock lock(registration->mutex);
        // Copied so that the call runs without the mutex and the observer may cancel its own
        // observation.
        observer = registration->observer;
      }
      if (observer) observer(notification);
    });
  }
}
