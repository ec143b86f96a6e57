// The service program as the black-box tests run it: a child process with its own
// socket in a private temporary folder, its standard error kept in a log file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HVIPCClient.h"

namespace HVServiceE2E {

using namespace std::chrono_literals;

// Long enough that only a hang reaches it.
inline constexpr auto kHang = 60s;
// The simulated camera's 256 MiB clip: long enough a copy to interrupt.
inline constexpr const char *kClipHandle = "/store_00010001/DCIM/100HVSIM/MVI_0001.MOV";
inline constexpr std::uint64_t kClipBytes = 256ull << 20;

// A scratch folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

class ServiceProcess {
 public:
  // Starts `program` (the build's by default) with `--socket <folder>/run/s.sock`
  // and the given arguments; with `waitForSocket`, returns once the service listens on it.
  explicit ServiceProcess(std::vector<std::string> arguments, bool waitForSocket = true,
                          std::string program = HV_SERVICE_PROGRAM);
  ~ServiceProcess();

  const std::string &socket() const { return socket_; }
  pid_t pid() const { return pid_; }
  // The exit status once the process ended within `limit` (-1: killed by a signal).
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  bool alive();
  std::string log() const;

  std::shared_ptr<HVIPCClient> connect(HVIPCClient::Handlers handlers = {});

 private:
  TempFolder folder_;
  std::string socket_;
  std::string logPath_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command line; answers its exit status.
int run(const std::vector<std::string> &arguments, std::string *output = nullptr);
// Whether the program is on PATH.
bool onPath(const std::string &program);

}  // namespace HVServiceE2E
