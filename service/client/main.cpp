// halvo-tether: a command-line client of the camera service.
//
//   halvo-tether [--socket PATH] [--timeout SECONDS] [--verbose] [COMMAND [ARG...]] [; COMMAND...]
//   halvo-tether [--socket PATH] tether --out DIR
//
// Without commands it reads them from standard input, one a line. The command line
// is read and checked before the service is reached, so help and usage errors need
// no service. Exit status: see kExitStatus.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HVIPCSocketPath.h"
#include "platform/HVTerminal.h"
#include "service/client/HVTetherClientSession.h"
#include "service/client/HVTetherInterrupt.h"

namespace {

constexpr const char *kProgram = "halvo-tether";

// kExitStatus repeats these numbers for the user, so change both together.
constexpr int kCommandFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoService = 3;

constexpr const char *kExitStatus =
    "Exit status: 0 done; 1 a command failed (the camera or the service refused it);\n"
    "2 the command line is written wrong; 3 no camera service answers at the socket;\n"
    "130 Ctrl-C ended a download (128 + the signal's number).\n";

void printUsage(std::FILE *stream) {
  std::fprintf(stream,
               "usage: %s [--socket PATH] [--timeout SECONDS] [--verbose] [COMMAND [ARG...]] "
               "[';' COMMAND...]\n"
               "       %s [--socket PATH] tether --out DIR\n\n"
               "The socket: --socket, else $%s, else the service's default path.\n\n%s\n%s",
               kProgram, kProgram, HVIPCSocketPath::kEnvironmentVariable,
               HVTetherClientSession::help(), kExitStatus);
}

void printError(const std::string &text) {
  std::cerr << kProgram << ": ";
  HVTetherClientSession::tell(std::cerr, text);
}

// Says once where nobody answered and how to start the service there.
void printNoService(const std::string &socket, const std::string &error) {
  // Relies on the wording of the connection error: with this prefix only the reason after it is
  // shown, as the path is already in the sentence; any other error is printed whole.
  const std::string prefix = "cannot connect to " + socket + ": ";
  if (!error.starts_with(prefix)) {
    std::cerr << kProgram << ": cannot reach the camera service: " << error << std::endl;
    return;
  }
  std::cerr << kProgram << ": no camera service answers at " << socket << " ("
            << error.substr(prefix.size()) << ").\n";
  // A service would refuse that path: the hint offers one it takes.
  std::string path = socket;
  if (const auto problem =
          HVIPCSocketPath::directoryProblem(HVIPCSocketPath::directoryOf(socket))) {
    // From here `path` differs from `socket`, which is what makes the last hint ask for the same
    // --socket on the client.
    path = HVIPCSocketPath::privateAlternative(socket);
    std::cerr << "A service cannot listen there: " << *problem
              << ", and a socket's folder must be private to you (mode 700) or not there yet.\n";
  }
  std::cerr << "Start it with ";
  // The socket unit listens at the default path under $XDG_RUNTIME_DIR only.
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative XDG_RUNTIME_DIR fails this test, and the systemd hint is left out.
  if (runtime && *runtime == '/' && path == HVIPCSocketPath::defaultPath())
    std::cerr << "`systemctl --user start halvo-camera-service.socket` (once installed), or ";
  std::cerr << "`HalvoCameraService_gphoto2 --socket " << path
            << "` (in <prefix>/bin once installed; in a build tree, "
               "build/HalvoCameraService_gphoto2.bundle/Contents/MacOS/)";
  if (path != socket) std::cerr << ", and give " << kProgram << " the same --socket";
  std::cerr << "." << std::endl;
}

// "help" counts with whatever arguments follow it; for another command the flag must be its only
// argument, so "get --help x" is not a request for help.
bool asksForHelp(const HVTetherCommand &command) {
  return command.name == "help" ||
         (command.arguments.size() == 1 &&
          (command.arguments[0] == "--help" || command.arguments[0] == "-h"));
}

// Runs one command and turns its outcome into an exit status, 0 for success. The order of the
// handlers matters: std::invalid_argument is a std::exception too and must be caught first to give
// the usage status.
int runCommand(HVTetherClientSession &session, const HVTetherCommand &command) {
  try {
    session.run(command);
    return 0;
  } catch (const std::invalid_argument &error) {
    printError(error.what());
    return kUsage;
  } catch (const HVTetherError &error) {
    printError(command.name + ": " + error.message);
  } catch (const std::exception &error) {
    printError(command.name + ": " + error.what());
  }
  // Only reached after a failure: a command that finished keeps status 0 even if a signal was
  // recorded meanwhile. SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
  if (HVTetherInterrupt::requested()) return 128 + HVTetherInterrupt::signalNumber();
  return kCommandFailed;
}

}  // namespace

// Works in three stages: read the options, check the commands, then connect and run. The stages
// before install() return without having touched the service. From there on every way out is a
// return and not exit(), because the destructor of closeAtEnd has work to do.
int main(int argc, char **argv) {
  HVTetherClientSession::Options options;
  std::optional<std::string> socket;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Everything after the command belongs to it.
    if (!rest.empty()) {
      rest.push_back(argument);
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      printUsage(stdout);
      return 0;
    } else if (argument == "--version") {
      std::printf("%s %s\n", kProgram, HV_CLIENT_VERSION);
      return 0;
    } else if (argument == "--socket") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "%s: --socket needs a path\n", kProgram);
        printUsage(stderr);
        return kUsage;
      }
      socket = argv[++i];
    } else if (argument == "--timeout") {
      // All of it a number: "5s" or "1.5" would otherwise pass as 5 and 1.
      const std::string_view text = i + 1 < argc ? argv[++i] : "";
      int seconds = 0;
      const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), seconds);
      // Three ways to fail: no number or one too large for int, characters left over after the
      // digits, and zero or a negative number.
      if (failure != std::errc() || end != text.data() + text.size() || seconds <= 0) {
        std::fprintf(stderr, "%s: --timeout needs a whole number of seconds above 0\n", kProgram);
        printUsage(stderr);
        return kUsage;
      }
      options.timeout = std::chrono::seconds(seconds);
    } else if (argument == "--verbose") {
      options.verbose = true;
    } else if (argument.starts_with("--")) {
      std::fprintf(stderr, "%s: unknown option “%s”\n", kProgram, argument.c_str());
      printUsage(stderr);
      return kUsage;
    } else {
      rest.push_back(argument);
    }
  }
  // Resolved after the loop, when a --socket has had its chance; of several the last one counts.
  options.socket = HVIPCSocketPath::resolve(socket);

  std::optional<std::string> tetherDirectory;
  std::vector<HVTetherCommand> commands;
  // tether is recognised only as the first word and bypasses fromArguments(), so its folder is
  // used exactly as given, blanks and semicolons included.
  if (!rest.empty() && rest.front() == "tether") {
    if (rest.size() == 2 && (rest[1] == "--help" || rest[1] == "-h")) {
      printUsage(stdout);
      return 0;
    }
    if (rest.size() != 3 || rest[1] != "--out") {
      std::fprintf(stderr, "%s: usage: tether --out DIR\n", kProgram);
      return kUsage;
    }
    tetherDirectory = rest[2];
    options.progressBar = HVTerminal::isTerminal(stdout);
  } else if (!rest.empty()) {
    std::string problem;
    auto parsed = HVTetherCommand::fromArguments(rest, &problem);
    if (!parsed) {
      printError(problem);
      return kUsage;
    }
    commands = std::move(*parsed);
    // The whole list is checked before the first command runs, so a mistake in the last one cannot
    // leave the earlier ones done. For "list; get --help" the usage is printed and list does not
    // run.
    for (const auto &command : commands) {
      if (asksForHelp(command) && command.name != "help") {
        printUsage(stdout);
        return 0;
      }
      try {
        HVTetherClientSession::check(command);
      } catch (const std::invalid_argument &error) {
        printError(error.what());
        return kUsage;
      }
    }
    // Also true for an empty list, as from a lone ";": that prints the help instead of falling
    // through to standard input. A mixture of help and other commands goes on to the service.
    if (std::all_of(commands.begin(), commands.end(), asksForHelp)) {
      std::cout << HVTetherClientSession::help();
      return 0;
    }
  }

  // Installed before a session can exist, so that a signal during a later download finds the
  // handler in place.
  HVTetherInterrupt::install();
  std::unique_ptr<HVTetherClientSession> session;
  // Before the session goes: the service would close the camera at the connection's
  // end too, but the next run, a new client, could come first and find it taken.
  struct CloseAtEnd {
    // A reference, since the session is still null here and is made later by reach(). Declared
    // after `session`, this object is destroyed first, while the session still lives.
    std::unique_ptr<HVTetherClientSession> &session;
    ~CloseAtEnd() {
      if (session && !HVTetherInterrupt::requested()) session->closeOpenedCamera();
    }
  } closeAtEnd{session};
  // Connects on first use and then returns the same session, so all commands of a run share one
  // connection. On failure it has already printed the reason, and the caller only has to return
  // kNoService.
  auto reach = [&]() -> HVTetherClientSession * {
    if (!session) {
      std::string error;
      session = HVTetherClientSession::connect(options, std::cout, std::cerr, &error);
      if (!session) printNoService(options.socket, error);
    }
    return session.get();
  };

  if (tetherDirectory) {
    // Connects before the hold is taken, so Ctrl-C during the connection still ends the program at
    // once.
    if (!reach()) return kNoService;
    // Ctrl-C ends the loop (and a download in progress, whose file goes).
    HVTetherInterrupt::Hold hold;
    try {
      session->tether(*tetherDirectory, HVTetherInterrupt::requested());
    } catch (const std::exception &failure) {
      printError(std::string("tether: ") + failure.what());
      return kCommandFailed;
    }
    return 0;
  }

  if (!commands.empty()) {
    if (!reach()) return kNoService;
    for (const auto &command : commands) {
      // The first status other than 0 ends the run, and the commands after it are not tried.
      if (int status = runCommand(*session, command)) return status;
    }
    return 0;
  }
  std::string line;
  // Lines are checked one at a time as they arrive, unlike the command line: when a later line is
  // wrong, the earlier ones have already run.
  while (std::getline(std::cin, line)) {
    // Fresh for each line, because an empty text is what tells a blank or comment line, which is
    // skipped, from a bad quote, which ends the run.
    std::string problem;
    auto command = HVTetherCommand::fromLine(line, &problem);
    if (!command) {
      if (!problem.empty()) {
        printError(problem);
        return kUsage;
      }
      continue;
    }
    try {
      HVTetherClientSession::check(*command);
    } catch (const std::invalid_argument &error) {
      printError(error.what());
      return kUsage;
    }
    // Answered before reach(), so input that asks only for help needs no service.
    if (command->name == "help") {
      std::cout << HVTetherClientSession::help();
      continue;
    }
    if (!reach()) return kNoService;
    if (int status = runCommand(*session, *command)) return status;
  }
  return 0;
}
