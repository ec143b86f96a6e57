#include "service/HVCameraServiceHost.h"

#include <algorithm>
#include <exception>

#include "platform/HVDispatchQueue.h"
#include "platform/HVLog.h"
#include "service/HVCameraServiceExit.h"

HVCameraServiceHost::HVCameraServiceHost(DriverFactory makeDriver, Lifetime lifetime)
    : HVCameraServiceHost(std::move(makeDriver), HVCameraServiceWatchdog::shared(),
                          hvServiceExitNow, lifetime) {}

HVCameraServiceHost::HVCameraServiceHost(DriverFactory makeDriver,
                                         HVCameraServiceWatchdog &watchdog, Exit exit,
                                         Lifetime lifetime)
    : make_driver(std::move(makeDriver)),
      watchdog_(watchdog),
      exit_(std::move(exit)),
      lifetime_(lifetime) {}

std::size_t HVCameraServiceHost::connectionCount() const {
  HVMutexLock guard(lock);
  return connections.size();
}

bool HVCameraServiceHost::shouldAcceptNewConnection(
    const std::shared_ptr<HVIPCConnection> &connection) {
  std::shared_ptr<HVSerialQueue> queue = HVDispatchQueue::create(kQueueLabel);
  auto conn = std::make_shared<HVCameraServiceConnection>(
      std::make_shared<HVCameraServiceIPCClient>(connection), queue);
  // Listed before anything that may take time or fail, so that an end handler,
  // whenever it runs, finds the connection and decides the exit from a true list.
  {
    HVMutexLock guard(lock);
    connections.push_back(conn);
  }
  try {
    conn->attachDriver(make_driver(queue));
  } catch (const std::exception &error) {
    // The connection stays: each of its requests answers that there is no driver.
    HVLog::tether().error(HV_LOG_TAG "the camera driver could not be created: %s", error.what());
  } catch (...) {
    HVLog::tether().error(HV_LOG_TAG "the camera driver could not be created");
  }
  connection->setExportedObject(conn);
  auto handler = [host = weak_from_this(),
                  weakConn = std::weak_ptr<HVCameraServiceConnection>(conn),
                  ipc = std::weak_ptr<HVIPCConnection>(connection)] {
    connectionInvalidated(host, weakConn, ipc);
  };
  connection->setInvalidationHandler(handler);
  connection->setInterruptionHandler(handler);
  watchdog_.disarm();
  return true;
}

void HVCameraServiceHost::closeDriver(HVCameraServiceConnection &conn) {
  const std::shared_ptr<HVCameraDriver> driver = conn.driver();
  // At once: a download running now must not delete after its copy.
  if (driver) driver->clientGone();
  // Nobody waits for the answers to what is still queued.
  conn.dropQueuedWork();
  if (!driver) return;
  // After the work item running now, before anything queued later.
  try {
    conn.queue()->sync([driver] {
      try {
        driver->close();
      } catch (...) {
        HVLog::tether().error(HV_LOG_TAG "closing the camera driver failed");
      }
    });
  } catch (const std::exception &error) {
    HVLog::tether().error(HV_LOG_TAG "closing the camera driver failed: %s", error.what());
  }
}

void HVCameraServiceHost::connectionInvalidated(
    const std::weak_ptr<HVCameraServiceHost> &weakHost,
    const std::weak_ptr<HVCameraServiceConnection> &weakConnection,
    const std::weak_ptr<HVIPCConnection> &weakIPC) {
  // Held to the end of the handler, so that the connection (its driver, its
  // queue) is released after the lock, never under it.
  std::shared_ptr<HVCameraServiceConnection> conn = weakConnection.lock();
  if (conn) closeDriver(*conn);
  auto host = weakHost.lock();
  if (!host) return;
  {
    HVMutexLock guard(host->lock);
    std::erase_if(host->connections, [&](const auto &entry) { return conn && entry == conn; });
  }
  host->exitIfIdle([weakIPC] {
    auto ipc = weakIPC.lock();
    return !ipc || ipc->stopListenerUnlessOthersWait();
  });
}

void HVCameraServiceHost::connectionRefused(
    const std::function<bool()> &stopListenerUnlessOthersWait) {
  exitIfIdle(stopListenerUnlessOthersWait);
}

void HVCameraServiceHost::exitIfIdle(const std::function<bool()> &stopListenerUnlessOthersWait) {
  if (lifetime_ != Lifetime::onDemand) return;
  {
    HVMutexLock guard(lock);
    if (stopped_ || !connections.empty()) return;
    // A client accepted a moment ago may not have reached the host yet: its own
    // end decides then. Asked under the lock, so that a client being handed over
    // is either listed here or still counted by the listener.
    if (!stopListenerUnlessOthersWait()) return;
  }
  HVLog::tether().notice(HV_LOG_TAG "the last client left: exiting");
  exit_(0);
}

void HVCameraServiceHost::stop() {
  std::vector<std::shared_ptr<HVCameraServiceConnection>> serving;
  {
    HVMutexLock guard(lock);
    stopped_ = true;
    serving = connections;
  }
  for (const auto &conn : serving)
    closeDriver(*conn);
}
