// halvo-tether: a command-line client of the camera service.
//
//   halvo-tether [--socket PATH] [--timeout SECONDS] [--verbose] [COMMAND [ARG...]] [; COMMAND...]
//   halvo-tether [--socket PATH] tether --out DIR
//
// Without commands it reads them from standard input, one a line. It stops at the
// first command that fails, printing the service's message, with status 1; a
// command line written wrong ends with status 2.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/HVIPCSocketPath.h"
#include "platform/HVTerminal.h"
#include "service/client/HVTetherClientSession.h"

namespace {

constexpr const char *kProgram = "halvo-tether";

std::atomic<bool> gStop{false};

extern "C" void requestStop(int) {
  gStop = true;
}

void printUsage(std::FILE *stream) {
  std::fprintf(stream,
               "usage: %s [--socket PATH] [--timeout SECONDS] [--verbose] [COMMAND [ARG...]] "
               "[';' COMMAND...]\n"
               "       %s [--socket PATH] tether --out DIR\n\n"
               "The socket: --socket, else $%s, else the service's default path.\n\n%s",
               kProgram, kProgram, HVIPCSocketPath::kEnvironmentVariable,
               HVTetherClientSession::help());
}

int runCommand(HVTetherClientSession &session, const HVTetherCommand &command) {
  try {
    session.run(command);
    return 0;
  } catch (const std::invalid_argument &error) {
    std::cerr << kProgram << ": " << error.what() << std::endl;
    return 2;
  } catch (const HVTetherError &error) {
    std::cerr << kProgram << ": " << command.name << ": " << error.message << std::endl;
    return 1;
  } catch (const std::exception &error) {
    std::cerr << kProgram << ": " << command.name << ": " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace

int main(int argc, char **argv) {
  HVTetherClientSession::Options options;
  std::optional<std::string> socket;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!rest.empty()) {
      rest.push_back(argument);
    } else if (argument == "--help" || argument == "-h") {
      printUsage(stdout);
      return 0;
    } else if (argument == "--version") {
      std::printf("%s %s\n", kProgram, HV_CLIENT_VERSION);
      return 0;
    } else if (argument == "--socket" && i + 1 < argc) {
      socket = argv[++i];
    } else if (argument == "--timeout" && i + 1 < argc) {
      const int seconds = std::atoi(argv[++i]);
      if (seconds <= 0) {
        printUsage(stderr);
        return 2;
      }
      options.timeout = std::chrono::seconds(seconds);
    } else if (argument == "--verbose") {
      options.verbose = true;
    } else if (argument.starts_with("--")) {
      std::fprintf(stderr, "%s: unknown option “%s”\n", kProgram, argument.c_str());
      printUsage(stderr);
      return 2;
    } else {
      rest.push_back(argument);
    }
  }
  options.socket = HVIPCSocketPath::resolve(socket);

  std::optional<std::string> tetherDirectory;
  if (!rest.empty() && rest.front() == "tether") {
    if (rest.size() != 3 || rest[1] != "--out") {
      std::fprintf(stderr, "usage: %s tether --out DIR\n", kProgram);
      return 2;
    }
    tetherDirectory = rest[2];
    options.progressBar = HVTerminal::isTerminal(stdout);
  }

  std::string error;
  auto session = HVTetherClientSession::connect(options, std::cout, std::cerr, &error);
  if (!session) {
    std::fprintf(stderr, "%s: cannot reach the camera service at %s: %s\n", kProgram,
                 options.socket.c_str(), error.c_str());
    return 1;
  }

  if (tetherDirectory) {
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    try {
      session->tether(*tetherDirectory, gStop);
    } catch (const std::exception &failure) {
      std::cerr << kProgram << ": tether: " << failure.what() << std::endl;
      return 1;
    }
    return 0;
  }

  if (!rest.empty()) {
    std::string problem;
    const auto commands = HVTetherCommand::fromArguments(rest, &problem);
    if (!commands) {
      std::cerr << kProgram << ": " << problem << std::endl;
      return 2;
    }
    for (const auto &command : *commands) {
      if (int status = runCommand(*session, command)) return status;
    }
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string problem;
    auto command = HVTetherCommand::fromLine(line, &problem);
    if (!command) {
      if (!problem.empty()) {
        std::cerr << kProgram << ": " << problem << std::endl;
        return 2;
      }
      continue;
    }
    if (int status = runCommand(*session, *command)) return status;
  }
  return 0;
}
