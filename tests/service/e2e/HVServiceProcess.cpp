/*
 * Starts the service as a child process with its own socket and log, and gives the tests small
 * helpers for commands, /proc figures and payloads. The ServiceProcess constructor builds
 * arguments, environment and file actions, spawns the child and, unless told otherwise, polls the
 * log until the service reports that it listens. From then on waitForExit() is where the child is
 * reaped; alive(), stop() and the destructor go through it and share the exit status it stores.
 * Clients connect to the socket path inside the object's temporary folder, which is removed with
 * the object.
 */
#include "tests/service/e2e/HVServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/HVIPCSocketPath.h"
#include "tests/support/HVTestTemporary.h"

extern char **environ;

namespace HVServiceE2E {

TempFolder::TempFolder()
    : path_(HVTestTemporary::makeFolder("hvservice.", HVTestTemporary::kSocketRoom)) {}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// folder_ is declared before socket_ and logPath_, so its path exists when theirs are built from
// it. The file actions run in the child in the order they are added here.
ServiceProcess::ServiceProcess(std::vector<std::string> arguments, Launch launch)
    : socket_(folder_.path() + "/run/s.sock"), logPath_(folder_.path() + "/service.log") {
  std::vector<std::string> argv;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (launch.socketActivated) {
    std::string error;
    HVUniqueFD made = HVIPCSocketPath::listenAt(socket_, &error);
    EXPECT_TRUE(made) << error;
    // Above 3, so that the move to 3 clears close-on-exec.
    listening_.reset(fcntl(made.get(), F_DUPFD_CLOEXEC, 10));
    posix_spawn_file_actions_adddup2(&actions, listening_.get(), 3);
    // The shell's process id is the program's once it execs.
    argv = {"/bin/sh", "-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" \"$@\"", launch.program};
  } else {
    argv = {launch.program, "--socket", socket_};
  }
  // In both branches the program is the last entry so far, so these become its own arguments.
  // Under the shell the program is $0 and these are "$@".
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The pointers borrow the strings' storage, so argv must not change between here and the spawn.
  std::vector<char *> pointers;
  for (auto &argument : argv)
    pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  std::vector<std::string> environment;
  // Inherited entries that the launch replaces are dropped, as a child given two values for a name
  // might read the old one. With "HOME=/x" in the launch, "HOME=/root" yields the name "HOME" and
  // is left out; the "=" in the comparison keeps "HOME" from matching "HOMEDIR=/y".
  for (char **entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool overridden = false;
    for (const auto &extra : launch.environment)
      overridden = overridden || extra.rfind(name + "=", 0) == 0;
    if (!overridden) environment.push_back(text);
  }
  environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
  std::vector<char *> environmentPointers;
  for (auto &entry : environment)
    environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);

  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Its output too: a service that outlived this process must hold no pipe of the
  // program that reads this one's output.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // The child inherits the limit; the test's own is back at once.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  if (launch.fileSizeLimit) {
    // Only the soft limit is lowered. The hard limit stays as it was, so the test process can
    // raise its own again after the spawn.
    rlimit limited = saved;
    limited.rlim_cur = *launch.fileSizeLimit;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  EXPECT_EQ(posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers.data(),
                        environmentPointers.data()),
            0);
  if (launch.fileSizeLimit) setrlimit(RLIMIT_FSIZE, &saved);
  posix_spawn_file_actions_destroy(&actions);
  if (!launch.waitForSocket) return;
  // The socket file appears at bind(), before listen(): a connection made in
  // between is refused. The service says when it listens.
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  while (log().find("camera service listening on") == std::string::npos) {
    // A child that has already exited ends the wait at once instead of using up kHang.
    if (std::chrono::steady_clock::now() > deadline || !alive()) {
      ADD_FAILURE() << "the service did not start:\n" << log();
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// The child is killed and reaped before the members go, so its folder is removed only afterwards.
ServiceProcess::~ServiceProcess() {
  if (alive()) {
    ::kill(pid_, SIGKILL);
    waitForExit(kHang);
  }
}

// Polls without blocking, and asks at least once even with a limit of 0, which alive() relies on.
// A child can be reaped only once, so its status is kept in status_ and later calls answer from
// there.
std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(2ms);
  }
  return status_;
}

// A child that has already ended gets no signal; its stored status is the answer.
std::optional<int> ServiceProcess::stop(int signal) {
  if (alive()) ::kill(pid_, signal);
  return waitForExit(kHang);
}

bool ServiceProcess::alive() {
  return pid_ > 0 && !waitForExit(0ms);
}

// Reads the whole file anew on each call. A log that does not exist yet gives an empty string, so
// the constructor can poll before the child has created it.
std::string ServiceProcess::log() const {
  std::ifstream file(logPath_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::shared_ptr<HVIPCClient> ServiceProcess::connect(HVIPCClient::Handlers handlers) {
  std::string error;
  auto client = HVIPCClient::connect(socket_, std::move(handlers), &error);
  EXPECT_TRUE(client) << error;
  return client;
}

// Each argument is put in single quotes, so spaces and "$" reach the program unchanged. The output
// is read to its end before pclose(), or a child with much to say could block on a full pipe.
// Answers -1 when the pipe cannot be opened or the shell was killed by a signal.
int run(const std::vector<std::string> &arguments, std::string *output) {
  std::string command;
  for (const auto &argument : arguments)
    command += "'" + argument + "' ";
  command += "2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  std::string text;
  while (std::size_t count = fread(buffer, 1, sizeof buffer, pipe))
    text.append(buffer, count);
  const int status = pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool onPath(const std::string &program) {
  return run({"sh", "-c", "command -v " + program + " >/dev/null"}) == 0;
}

// For "VmRSS:   1234 kB" the text after the colon goes to stol, which skips the blanks and stops
// at the unit: 1234. The field must be a numeric one, as stol throws on words. Nothing is answered
// when the process or the field is gone.
std::optional<long> statusFigure(pid_t pid, const std::string &field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

// The search resumes one character after each match, so overlapping matches count: "aa" stands
// twice in "aaa".
std::size_t occurrences(const std::string &text, const std::string &needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

std::string kindOf(const std::string &payload) {
  // Parsing without exceptions turns malformed text into a value that is no object, so it answers
  // "" like a payload without a string "kind".
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (!json.is_object() || !json.contains("kind") || !json["kind"].is_string()) return "";
  return json["kind"].get<std::string>();
}

}  // namespace HVServiceE2E
