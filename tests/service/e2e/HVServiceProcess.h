// The service program as the black-box tests run it: a child process with its own
// socket in a private temporary folder, its standard error and output kept in a log
// file.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HVIPCClient.h"
#include "platform/HVUniqueFD.h"

namespace HVServiceE2E {

using namespace std::chrono_literals;

// Long enough that only a hang reaches it.
inline constexpr auto kHang = 60s;
// The simulated camera's 256 MiB clip: long enough a copy to interrupt.
inline constexpr const char *kClipHandle = "/store_00010001/DCIM/100HVSIM/MVI_0001.MOV";
inline constexpr std::uint64_t kClipBytes = 256ull << 20;

// A scratch folder in the environment's temporary folder, removed with the object.
// A service's socket fits below it: under a TMPDIR too long for that it is in /tmp.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// How a service process is started.
struct Launch {
  // As systemd starts it on demand: the socket <folder>/run/s.sock, made by the
  // test, is handed over as descriptor 3 (LISTEN_PID, LISTEN_FDS) instead of
  // --socket, and kept open here as systemd keeps it.
  bool socketActivated = false;
  // Return once the service listens.
  bool waitForSocket = true;
  std::string program = HV_SERVICE_PROGRAM;
  // "NAME=value" entries that override the test's environment.
  std::vector<std::string> environment;
  // The program's file-size limit (ulimit -f), in bytes.
  std::optional<rlim_t> fileSizeLimit;
};

class ServiceProcess {
 public:
  // Starts the program with `--socket <folder>/run/s.sock` (or socket-activated)
  // and the given arguments.
  explicit ServiceProcess(std::vector<std::string> arguments, Launch launch = {});
  ~ServiceProcess();

  const std::string &socket() const { return socket_; }
  pid_t pid() const { return pid_; }
  // The exit status once the process ended within `limit` (-1: killed by a signal).
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  // Sends the signal and answers the exit status (nothing when it did not end).
  std::optional<int> stop(int signal = SIGTERM);
  bool alive();
  std::string log() const;

  std::shared_ptr<HVIPCClient> connect(HVIPCClient::Handlers handlers = {});

 private:
  TempFolder folder_;
  std::string socket_;
  HVUniqueFD listening_;
  std::string logPath_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command line; answers its exit status.
int run(const std::vector<std::string> &arguments, std::string *output = nullptr);
// Whether the program is on PATH.
bool onPath(const std::string &program);

// A figure of /proc/<pid>/status ("VmHWM" and "VmRSS" in KiB, "Threads").
std::optional<long> statusFigure(pid_t pid, const std::string &field);
// How many times `needle` stands in `text` (a log's lines of one kind).
std::size_t occurrences(const std::string &text, const std::string &needle);
// The kind a request's JSON names, empty when it names none: a frame names the
// kind of its payload, as a client sends it, or the service refuses it.
std::string kindOf(const std::string &payload);

}  // namespace HVServiceE2E
