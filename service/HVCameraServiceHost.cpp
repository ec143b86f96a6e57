#include "service/HVCameraServiceHost.h"

#include <algorithm>
#include <exception>

#include "platform/HVDispatchQueue.h"
#include "platform/HVLog.h"
#include "service/HVCameraServiceExit.h"

HVCameraServiceHost::HVCameraServiceHost(DriverFactory makeDriver)
    : HVCameraServiceHost(std::move(makeDriver), HVCameraServiceWatchdog::shared(),
                          hvServiceExitNow) {}

HVCameraServiceHost::HVCameraServiceHost(DriverFactory makeDriver,
                                         HVCameraServiceWatchdog &watchdog, Exit exit)
    : make_driver(std::move(makeDriver)), watchdog_(watchdog), exit_(std::move(exit)) {}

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

void HVCameraServiceHost::connectionInvalidated(
    const std::weak_ptr<HVCameraServiceHost> &weakHost,
    const std::weak_ptr<HVCameraServiceConnection> &weakConnection,
    const std::weak_ptr<HVIPCConnection> &weakIPC) {
  // Held to the end of the handler, so that the connection (its driver, its
  // queue) is released after the lock, never under it.
  std::shared_ptr<HVCameraServiceConnection> conn = weakConnection.lock();
  if (conn && conn->driver()) {
    // At once: a download running now must not delete after its copy.
    conn->driver()->clientGone();
    // After everything already queued, before anything queued later.
    try {
      conn->queue()->sync([driver = conn->driver()] {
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
  auto host = weakHost.lock();
  bool empty = true;
  if (host) {
    HVMutexLock guard(host->lock);
    std::erase_if(host->connections, [&](const auto &entry) { return conn && entry == conn; });
    empty = host->connections.empty();
    // A client accepted a moment ago may not have reached the host yet: its own
    // end decides then. Asked under the lock, so that a client being handed over
    // is either listed here or still counted by the listener.
    if (empty) {
      if (auto ipc = weakIPC.lock()) empty = ipc->stopListenerUnlessOthersWait();
    }
  }
  if (empty) {
    HVLog::tether().notice(HV_LOG_TAG "the last client left: exiting");
    if (host) {
      host->exit_(0);
    } else {
      hvServiceExitNow(0);
    }
  }
}
