/*
 * Passes work through pool_ and waits, except on its own thread, where it calls directly.
 */
#include "platform/HVRunLoopThread.h"

HVRunLoopThread::HVRunLoopThread(std::string name) : name_(name), pool_(std::move(name), 1) {}

void HVRunLoopThread::performAndWait(HVWork work) {
  if (isCurrent()) {
    work();
    return;
  }
  pool_.sync(std::move(work));
}
