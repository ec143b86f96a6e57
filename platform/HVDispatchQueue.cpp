#include "platform/HVDispatchQueue.h"

HVDispatchQueue::HVDispatchQueue(std::string label) : label_(label), pool_(std::move(label), 1) {}

namespace {
HVWorkerPool &globalPool() {
  // Never destroyed: its threads may still run while static objects are torn down.
  static HVWorkerPool *pool = new HVWorkerPool("hv.global", 4);
  return *pool;
}
}  // namespace

void HVGlobalQueue::async(HVWork work) {
  globalPool().async(std::move(work));
}

void HVGlobalQueue::asyncAt(HVInstant due, HVWork work) {
  globalPool().asyncAt(due, std::move(work));
}
