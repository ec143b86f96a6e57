// The listener delegate of the service: accepts every connection and gives each
// one its own serial queue, camera driver and HVCameraServiceConnection; when a
// connection ends, closes its driver on its queue, drops it, and ends the process
// when no connection is left (counting the clients the listener accepted and
// has not handed over yet).
//
// Threading: the listener calls shouldAcceptNewConnection and the end handlers on
// each connection's delivery queue; the connection list is guarded by `lock`.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/HVCameraDriver.h"
#include "platform/HVIPCListener.h"
#include "platform/HVMutex.h"
#include "platform/HVSerialQueue.h"
#include "platform/HVThreadAnnotations.h"
#include "service/HVCameraServiceConnection.h"
#include "service/HVCameraServiceWatchdog.h"

class HVCameraServiceHost final : public HVIPCListenerDelegate,
                                  public std::enable_shared_from_this<HVCameraServiceHost> {
 public:
  // Every connection's queue carries this label.
  static constexpr const char *kQueueLabel = "com.app.vorn.image.halvo.camera-service.driver";

  // The driver of a new connection, bound to the connection's queue.
  using DriverFactory =
      std::function<std::shared_ptr<HVCameraDriver>(std::shared_ptr<HVSerialQueue> queue)>;
  using Exit = HVCameraServiceWatchdog::Exit;

  // The service's host: its connections disarm the shared watchdog, and the end
  // of the last one ends the process.
  explicit HVCameraServiceHost(DriverFactory makeDriver);
  // For tests: a watchdog and an exit of their own.
  HVCameraServiceHost(DriverFactory makeDriver, HVCameraServiceWatchdog &watchdog, Exit exit);

  // Always accepts.
  bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override;

  std::size_t connectionCount() const;

 private:
  // The end handler of one connection (both its invalidation and its interruption).
  // The process ends when the host holds no connection and no other client is
  // accepted and on its way to the host.
  static void connectionInvalidated(const std::weak_ptr<HVCameraServiceHost> &host,
                                    const std::weak_ptr<HVCameraServiceConnection> &connection,
                                    const std::weak_ptr<HVIPCConnection> &ipc);

  // Constant after construction.
  const DriverFactory make_driver;
  HVCameraServiceWatchdog &watchdog_;
  const Exit exit_;

  mutable HVMutex lock;
  std::vector<std::shared_ptr<HVCameraServiceConnection>> connections HV_GUARDED_BY(lock);
};
