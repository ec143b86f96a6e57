// The simulator's PTP/IP way in: a server on a loopback address that libgphoto2's
// "ptpip:" port connects to (command and event connections, data phases, events).
// It binds loopback addresses only, serves a bounded number of connections and
// stops with its owner. Thread-safe: start and stop from one owner thread; the
// connections run on threads of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/HVMutex.h"
#include "platform/HVThreadAnnotations.h"

class HVSimCamera;

class HVSimPTPIPServer {
 public:
  static constexpr uint16_t kDefaultPort = 15740;

  // `address` must lie in 127.0.0.0/8; port 0 picks a free port.
  HVSimPTPIPServer(std::shared_ptr<HVSimCamera> camera, std::string address = "127.0.0.1",
                   uint16_t port = kDefaultPort, int maxConnections = 4);
  ~HVSimPTPIPServer();

  HVSimPTPIPServer(const HVSimPTPIPServer &) = delete;
  HVSimPTPIPServer &operator=(const HVSimPTPIPServer &) = delete;

  // Binds and starts accepting; false with a reason when the address is not
  // loopback or the port cannot be bound.
  bool start(std::string *error = nullptr);
  void stop();
  // "ptpip:ADDRESS:PORT" (with the event port repeated when it is not 15740), the
  // libgphoto2 port path of this server.
  std::string portPath() const;
  const std::string &address() const { return address_; }
  uint16_t port() const { return port_; }
  int connectionsServed() const { return served_.load(); }
  // True once the host's side of the event connection has taken every event sent so
  // far (its TCP stack acknowledged each byte): for a test that needs an event waiting
  // there before it goes on.
  bool eventsDelivered();

 private:
  void acceptLoop();
  void serve(int fd);
  void serveCommands(int fd, uint32_t connectionNumber);
  void sendEvent(const std::vector<uint8_t> &packet);
  // The open connections whose host has not closed them.
  int liveConnections() HV_REQUIRES(mutex_);
  bool stopping() const { return stopping_.load(); }

  const std::shared_ptr<HVSimCamera> camera_;
  const std::string address_;
  uint16_t port_;
  const int maxConnections_;

  int listenFD_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> served_{0};
  std::thread acceptThread_;

  HVMutex mutex_;
  std::set<int> openFDs_ HV_GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ HV_GUARDED_BY(mutex_);
  int eventFD_ HV_GUARDED_BY(mutex_) = -1;
  uint32_t nextConnection_ HV_GUARDED_BY(mutex_) = 1;
};
