// The listener delegate of the service: accepts every connection and gives each
// one its own serial queue, camera driver and HVCameraServiceConnection; when a
// connection ends, drops the work it still had queued, closes its driver on its
// queue and drops it. A service started on demand (socket activation) ends the
// process when no connection is left (counting the clients the listener accepted
// and has not handed over yet); one started on a socket of its own serves until
// it is stopped.
//
// Threading: the listener calls shouldAcceptNewConnection and the end handlers on
// each connection's delivery queue, connectionRefused on its I/O thread; stop()
// on any thread. The connection list is guarded by `lock`.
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

  // How the process lives. onDemand: systemd started it for a client and starts it
  // again for the next, so it ends when its last client has gone. untilStopped:
  // nothing would start it again, so it stays until it is stopped.
  enum class Lifetime { onDemand, untilStopped };

  // The service's host: its connections disarm the shared watchdog; on demand, the
  // end of the last one ends the process.
  HVCameraServiceHost(DriverFactory makeDriver, Lifetime lifetime);
  // For tests: a watchdog and an exit of their own.
  HVCameraServiceHost(DriverFactory makeDriver, HVCameraServiceWatchdog &watchdog, Exit exit,
                      Lifetime lifetime = Lifetime::onDemand);

  // Always accepts.
  bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override;
  // On demand, a refused client may have been the one the last end waited for.
  void connectionRefused(const std::function<bool()> &stopListenerUnlessOthersWait) override;

  // Stops serving for good, before the process ends: no end of a connection ends
  // the process any more, every connection's queued work is dropped and its driver
  // closed (after the call it is running). Blocks until then.
  void stop();

  std::size_t connectionCount() const;

 private:
  // The end handler of one connection (both its invalidation and its interruption).
  static void connectionInvalidated(const std::weak_ptr<HVCameraServiceHost> &host,
                                    const std::weak_ptr<HVCameraServiceConnection> &connection,
                                    const std::weak_ptr<HVIPCConnection> &ipc);
  // Drops the connection's queued work and closes its driver on its queue.
  static void closeDriver(HVCameraServiceConnection &connection);
  // On demand, ends the process when the host holds no connection and no other
  // client is accepted and on its way to the host.
  void exitIfIdle(const std::function<bool()> &stopListenerUnlessOthersWait) HV_EXCLUDES(lock);

  // Constant after construction.
  const DriverFactory make_driver;
  HVCameraServiceWatchdog &watchdog_;
  const Exit exit_;
  const Lifetime lifetime_;

  mutable HVMutex lock;
  std::vector<std::shared_ptr<HVCameraServiceConnection>> connections HV_GUARDED_BY(lock);
  bool stopped_ HV_GUARDED_BY(lock) = false;
};
