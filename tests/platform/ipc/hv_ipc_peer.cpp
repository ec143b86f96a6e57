// The service side of the IPC tests, run as a process of its own:
//   hv_ipc_peer <socket path> [--systemd] [--max-outgoing BYTES] [--max-buffered BYTES]
//               [--max-connections N] [--partial-timeout MS] [--silent-grace MS]
// It listens (or takes the socket systemd handed over), prints "ready" on
// standard output, serves until standard input ends, and logs to standard error.
//
// Requests (kind: payload -> reply), each run on the connection's own serial
// queue as the real service does:
//   echo: any            -> the payload
//   fail: text           -> error ("HVTest", 7, text)
//   drop: -              -> no answer at all
//   slow: milliseconds   -> "late", after that long
//   events: N            -> N events "event-<i>", then "sent"
//   frames: N SIZE       -> N live-view frames of SIZE bytes, then "dropped=<D>"
//   flood: N SIZE        -> N frames and N 1 KiB events without waiting; the
//                           outcome goes to "stats" (the flooding client does not read)
//   stats: -             -> "flood=<0|1> dropped=<D> events=<E> ended=<0|1>"
//   big: N               -> a reply of N bytes
//   fds: -               -> the number of open descriptors of this process
//   held: -              -> downloads handed to the service and not yet run
//   buffered: -          -> the bytes the listener holds for its clients
//   cloexec: FD...       -> per descriptor "1" (close-on-exec), "0" or "-" (not open)
//   hold: -              -> "released", once some connection sent "release": the
//                           calls behind it on its connection wait unanswered
//   release: -           -> "released"; every hold, now and later, is answered
// Downloads: handle "ok:<text>" writes the text into the descriptor; "fail:<text>"
// fails with ("HVCameraService", 1, text); "drop" answers nothing. A descriptor
// that is not close-on-exec fails the download.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/HVDispatchQueue.h"
#include "platform/HVIPCListener.h"
#include "platform/HVLog.h"

namespace {

struct FloodStats {
  std::mutex mutex;
  bool done = false;
  std::uint64_t dropped = 0;
  int events = 0;
  bool ended = false;
} gFlood;

std::atomic<int> gHeldDownloads{0};
const HVIPCListener *gListener = nullptr;

// "hold" waits here until "release" opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
} gGate;

int openDescriptors() {
  int count = 0;
  DIR *directory = opendir("/proc/self/fd");
  while (dirent *entry = readdir(directory))
    count += entry->d_name[0] != '.';
  closedir(directory);
  return count - 1;  // the directory's own descriptor
}

std::string threadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

class EchoService : public HVIPCServiceInterface {
 public:
  EchoService(std::weak_ptr<HVIPCConnection> connection, std::shared_ptr<HVDispatchQueue> queue)
      : connection_(std::move(connection)), queue_(std::move(queue)) {}

  void request(std::string kind, HVIPCBytes payload, HVIPCRequestReply reply) override {
    queue_->async([this, kind = std::move(kind), payload = std::move(payload),
                   reply = std::move(reply)]() mutable { handle(kind, payload, reply); });
  }

  void download(std::string handle, HVUniqueFD file, bool, HVIPCDownloadReply reply) override {
    ++gHeldDownloads;
    queue_->async(
        [handle = std::move(handle), file = std::move(file), reply = std::move(reply)]() mutable {
          --gHeldDownloads;
          if (!(fcntl(file.get(), F_GETFD) & FD_CLOEXEC)) {
            reply.fail({"HVCameraService", 1, "the descriptor is not close-on-exec"});
          } else if (handle.rfind("ok:", 0) == 0) {
            const std::string text = handle.substr(3);
            if (write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
              reply.succeed();
            } else {
              reply.fail({"HVCameraService", 1, strerror(errno)});
            }
          } else if (handle.rfind("fail:", 0) == 0) {
            reply.fail({"HVCameraService", 1, handle.substr(5)});
          }
          // "drop": neither; the reply and the descriptor go with this work item.
        });
  }

 private:
  void handle(const std::string &kind, const std::string &payload, HVIPCRequestReply &reply) {
    auto connection = connection_.lock();
    std::istringstream arguments(payload);
    if (kind == "echo") {
      reply.succeed(payload);
    } else if (kind == "fail") {
      reply.fail({"HVTest", 7, payload});
    } else if (kind == "drop") {
      return;
    } else if (kind == "slow") {
      // Tells a test that the request arrived, before the reply is held back.
      HVLog::tether().notice("peer: slow request for %s ms", payload.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(payload)));
      reply.succeed("late");
    } else if (kind == "events" && connection) {
      int count = 0;
      arguments >> count;
      for (int i = 0; i < count; ++i)
        connection->event("event-" + std::to_string(i));
      reply.succeed("sent");
    } else if (kind == "frames" && connection) {
      int count = 0;
      std::size_t size = 0;
      arguments >> count >> size;
      for (int i = 0; i < count; ++i) {
        connection->liveViewFrame(std::string(size, static_cast<char>('a' + i % 26)),
                                  "{\"sequence\":" + std::to_string(i + 1) + "}");
      }
      reply.succeed("dropped=" + std::to_string(connection->droppedFrames()));
    } else if (kind == "flood" && connection) {
      int count = 0;
      std::size_t size = 0;
      arguments >> count >> size;
      int events = 0;
      bool open = true;
      for (int i = 0; i < count; ++i) {
        connection->liveViewFrame(std::string(size, 'f'), "{}");
        if (open && connection->event(std::string(1024, 'e'))) {
          ++events;
        } else {
          open = false;
        }
      }
      std::lock_guard lock(gFlood.mutex);
      gFlood.done = true;
      gFlood.dropped = connection->droppedFrames();
      gFlood.events = events;
    } else if (kind == "stats") {
      std::lock_guard lock(gFlood.mutex);
      reply.succeed(
          "flood=" + std::to_string(gFlood.done) + " dropped=" + std::to_string(gFlood.dropped) +
          " events=" + std::to_string(gFlood.events) + " ended=" + std::to_string(gFlood.ended));
    } else if (kind == "big") {
      reply.succeed(std::string(std::stoull(payload), 'b'));
    } else if (kind == "cloexec") {
      std::string answer;
      int fd = 0;
      while (arguments >> fd) {
        const int flags = fcntl(fd, F_GETFD);
        answer += answer.empty() ? "" : " ";
        answer += flags < 0 ? "-" : (flags & FD_CLOEXEC) ? "1" : "0";
      }
      reply.succeed(answer);
    } else if (kind == "hold") {
      std::unique_lock lock(gGate.mutex);
      gGate.opened.wait(lock, [] { return gGate.open; });
      reply.succeed("released");
    } else if (kind == "release") {
      {
        std::lock_guard lock(gGate.mutex);
        gGate.open = true;
      }
      gGate.opened.notify_all();
      reply.succeed("released");
    } else if (kind == "held") {
      reply.succeed(std::to_string(gHeldDownloads.load()));
    } else if (kind == "buffered") {
      reply.succeed(std::to_string(gListener->bufferedBytes()));
    } else if (kind == "fds") {
      reply.succeed(std::to_string(openDescriptors()));
    } else {
      reply.fail({"HVTest", 1, "unknown kind " + kind});
    }
  }

  std::weak_ptr<HVIPCConnection> connection_;
  std::shared_ptr<HVDispatchQueue> queue_;
};

class Host : public HVIPCListenerDelegate {
 public:
  bool shouldAcceptNewConnection(const std::shared_ptr<HVIPCConnection> &connection) override {
    auto queue = HVDispatchQueue::create("test.service");
    const int pid = connection->processIdentifier();
    connection->setExportedObject(std::make_shared<EchoService>(connection, queue));
    connection->setInterruptionHandler([pid] {
      HVLog::tether().notice("peer: interrupted pid=%d thread=%s", pid, threadName().c_str());
    });
    // As the real service's end handler: wait on the connection's queue.
    connection->setInvalidationHandler([pid, queue] {
      queue->sync([] {});
      const bool onQueue = queue->isCurrent();
      {
        std::lock_guard lock(gFlood.mutex);
        if (gFlood.done) gFlood.ended = true;
      }
      HVLog::tether().notice("peer: invalidated pid=%d thread=%s onServiceQueue=%d", pid,
                             threadName().c_str(), onQueue ? 1 : 0);
    });
    connection->resume();
    return true;
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hv_ipc_peer <socket path> [--systemd] [--max-outgoing BYTES]\n");
    return 2;
  }
  HVIPCLimits limits;
  bool systemd = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--systemd") == 0) systemd = true;
    if (i + 1 >= argc) continue;
    const auto number = [&] { return std::strtoull(argv[++i], nullptr, 10); };
    if (std::strcmp(argv[i], "--max-outgoing") == 0)
      limits.maxOutgoingBytes = number();
    else if (std::strcmp(argv[i], "--max-buffered") == 0)
      limits.maxBufferedBytes = number();
    else if (std::strcmp(argv[i], "--max-connections") == 0)
      limits.maxConnections = number();
    else if (std::strcmp(argv[i], "--partial-timeout") == 0)
      limits.partialFrameTimeout = std::chrono::milliseconds(number());
    else if (std::strcmp(argv[i], "--silent-grace") == 0)
      limits.silentConnectionGrace = std::chrono::milliseconds(number());
  }

  std::string error;
  // A socket handed over by systemd wins over the path, as in the service.
  auto listener = HVIPCListener::serviceListener(std::string(argv[1]), &error, limits);
  if (!listener) {
    std::fprintf(stderr, "peer: %s\n", error.c_str());
    return 1;
  }
  if (systemd && !listener->path().empty()) {
    std::fprintf(stderr, "peer: no socket was handed over\n");
    return 1;
  }
  gListener = listener.get();
  listener->setDelegate(std::make_shared<Host>());
  listener->resume();
  std::printf("ready\n");
  std::fflush(stdout);

  char buffer[256];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
