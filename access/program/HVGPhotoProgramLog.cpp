#include "access/program/HVGPhotoProgramLog.h"

#include <dlfcn.h>
#include <gphoto2/gphoto2-port-log.h>
#include <gphoto2/gphoto2-port-result.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/HVMutex.h"

namespace {

using AddFunc = int (*)(GPLogLevel, GPLogFunc, void *);
using RemoveFunc = int (*)(int);
using LogvFunc = void (*)(GPLogLevel, const char *, const char *, va_list);
using DataFunc = void (*)(const char *, const char *, unsigned int, const char *, ...);

// libgphoto2_port's own definitions: the next ones after the program's in the lookup
// order. Constant after the first use.
struct LibraryEntries {
  AddFunc add = reinterpret_cast<AddFunc>(::dlsym(RTLD_NEXT, "gp_log_add_func"));
  RemoveFunc remove = reinterpret_cast<RemoveFunc>(::dlsym(RTLD_NEXT, "gp_log_remove_func"));
  LogvFunc logv = reinterpret_cast<LogvFunc>(::dlsym(RTLD_NEXT, "gp_logv"));
  DataFunc data = reinterpret_cast<DataFunc>(::dlsym(RTLD_NEXT, "gp_log_data"));
};

const LibraryEntries &library() {
  static const LibraryEntries entries;
  return entries;
}

struct Registration {
  GPLogLevel level;
  GPLogFunc func;
  void *data;
  // The id libgphoto2_port gave this registration; 0 while a baseline has it removed.
  int libraryID;
};

// The registered log functions by the id their caller holds, and the baseline switch.
struct Registry {
  HVMutex mutex;
  std::map<int, Registration> registrations HV_GUARDED_BY(mutex);
  int lastID HV_GUARDED_BY(mutex) = 0;
  bool suspended HV_GUARDED_BY(mutex) = false;

  // Read without the lock on every log line: the highest level a registered function
  // takes (-1 for none), and whether every line goes to the library (a baseline).
  std::atomic<int> highest{-1};
  std::atomic<bool> deferToLibrary{false};
  std::atomic<std::uint64_t> dropped{0};

  void updateHighest() HV_REQUIRES(mutex) {
    int level = -1;
    for (const auto &[id, registration] : registrations)
      level = std::max(level, static_cast<int>(registration.level));
    highest.store(level, std::memory_order_release);
  }
};

// Never destroyed: libgphoto2 may log from other threads while the process exits.
Registry &registry() {
  static Registry *shared = new Registry;
  return *shared;
}

// True when the library should see a line of `level`: some registered function takes
// it, or a baseline hands every line to the library.
bool libraryTakes(GPLogLevel level) {
  const Registry &r = registry();
  return r.deferToLibrary.load(std::memory_order_acquire) ||
         r.highest.load(std::memory_order_acquire) >= static_cast<int>(level);
}

}  // namespace

extern "C" {

int gp_log_add_func(GPLogLevel level, GPLogFunc func, void *data) {
  const LibraryEntries &entries = library();
  if (!entries.add) return GP_ERROR_NOT_SUPPORTED;
  if (!func) return entries.add(level, func, data);  // the library's own refusal
  Registry &r = registry();
  HVMutexLock lock(r.mutex);
  int libraryID = 0;
  if (!r.suspended) {
    libraryID = entries.add(level, func, data);
    if (libraryID < 0) return libraryID;
  }
  const int id = ++r.lastID;
  r.registrations[id] = Registration{level, func, data, libraryID};
  r.updateHighest();
  return id;
}

int gp_log_remove_func(int id) {
  const LibraryEntries &entries = library();
  if (!entries.remove) return GP_ERROR_NOT_SUPPORTED;
  Registry &r = registry();
  HVMutexLock lock(r.mutex);
  auto it = r.registrations.find(id);
  if (it == r.registrations.end()) return GP_ERROR_BAD_PARAMETERS;
  if (it->second.libraryID > 0) entries.remove(it->second.libraryID);
  r.registrations.erase(it);
  r.updateHighest();
  return GP_OK;
}

void gp_logv(GPLogLevel level, const char *domain, const char *format, va_list args) {
  if (!libraryTakes(level)) return;
  if (LogvFunc logv = library().logv) logv(level, domain, format, args);
}

void gp_log_data(const char *domain, const char *data, unsigned int size, const char *format, ...) {
  if (!libraryTakes(GP_LOG_DATA)) {
    registry().dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  DataFunc forward = library().data;
  if (!forward) return;
  // The library's definition takes the message already formatted.
  va_list args;
  va_start(args, format);
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length >= 0) {
    auto message = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
    std::vsnprintf(message.get(), static_cast<size_t>(length) + 1, format, args);
    forward(domain, data, size, "%s", message.get());
  }
  va_end(args);
}

}  // extern "C"

namespace HVGPhotoProgramLog {

bool inEffect() {
  // The definition every library's call binds to is the first in the global lookup
  // order; the program's is in effect when that is this one.
  return ::dlsym(RTLD_DEFAULT, "gp_log_data") == reinterpret_cast<void *>(&gp_log_data) &&
         library().data != nullptr;
}

int highestRegisteredLevel() {
  return registry().highest.load(std::memory_order_acquire);
}

std::uint64_t droppedDataDumps() {
  return registry().dropped.load(std::memory_order_relaxed);
}

LibraryBaseline::LibraryBaseline() {
  const LibraryEntries &entries = library();
  Registry &r = registry();
  HVMutexLock lock(r.mutex);
  r.suspended = true;
  for (auto &[id, registration] : r.registrations) {
    if (registration.libraryID > 0 && entries.remove) entries.remove(registration.libraryID);
    registration.libraryID = 0;
  }
  r.deferToLibrary.store(true, std::memory_order_release);
}

LibraryBaseline::~LibraryBaseline() {
  const LibraryEntries &entries = library();
  Registry &r = registry();
  HVMutexLock lock(r.mutex);
  r.deferToLibrary.store(false, std::memory_order_release);
  r.suspended = false;
  for (auto &[id, registration] : r.registrations) {
    if (entries.add)
      registration.libraryID =
          entries.add(registration.level, registration.func, registration.data);
  }
}

}  // namespace HVGPhotoProgramLog
