#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/HVWidgetKit.h"
#include "widget/HalvoActivitiesBundle.h"

extern char **environ;

namespace {

TEST(HalvoActivitiesBundle, RegistersWithNoWidgets) {
  HVWidgetBundleRegistry &registry = HVWidgetBundleRegistry::shared();
  registry.clear();
  const HalvoActivitiesBundle bundle;
  EXPECT_TRUE(registry.registerBundle(kHalvoActivitiesBundleName, bundle));
  EXPECT_FALSE(registry.registerBundle(kHalvoActivitiesBundleName, bundle));
  const std::vector<HVWidgetBundleRegistry::Entry> entries = registry.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "HalvoActivitiesBundle");
  EXPECT_TRUE(entries[0].widgets.empty());
  registry.clear();
}

// The extension as the system runs it: a process of its own, ended by a signal.
class HalvoActivitiesProcess : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) close(stderr_);
  }

  // Starts the program with default signal handling, an empty signal mask and its
  // standard error on a pipe.
  void start() {
    int pipeFDs[2];
    ASSERT_EQ(pipe(pipeFDs), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipeFDs[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&files, pipeFDs[0]);
    posix_spawn_file_actions_addclose(&files, pipeFDs[1]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char *argv[] = {const_cast<char *>(HALVO_ACTIVITIES_PATH), nullptr};
    const int spawned =
        posix_spawn(&pid_, HALVO_ACTIVITIES_PATH, &files, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    close(pipeFDs[1]);
    stderr_ = pipeFDs[0];
    ASSERT_EQ(spawned, 0);
  }

  // What the program writes to standard error until its bundle-registered line is
  // complete (or the program closes its end, or a generous limit passes).
  std::string readUntilRegistered() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{stderr_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t n = read(stderr_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  int stopAndWait(int signal) {
    EXPECT_EQ(kill(pid_, signal), 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
  int stderr_ = -1;
};

TEST_F(HalvoActivitiesProcess, RegistersItsEmptyBundleAndExitsWithZeroOnTheStopSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    start();
    EXPECT_EQ(readUntilRegistered(),
              "widget bundle registered: HalvoActivitiesBundle (0 widgets)\n");
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "the extension ended by itself";
    status = stopAndWait(signal);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(stderr_);
    stderr_ = -1;
  }
}

TEST_F(HalvoActivitiesProcess, ASecondStopSignalDoesNotKillItOnItsWayOut) {
  // The stop signals stay blocked after the first one ends the wait, so a second
  // one arriving while the program exits is held, not acted upon.
  start();
  ASSERT_NE(readUntilRegistered().find("HalvoActivitiesBundle"), std::string::npos);
  kill(pid_, SIGTERM);
  const int status = stopAndWait(SIGINT);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
