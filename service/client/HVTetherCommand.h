// The commands of the halvo-tether client as a person or a script writes them:
// words, with double or single quotes around words that hold blanks, and ";"
// between commands on the command line. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HVTetherCommand {
  std::string name;
  std::vector<std::string> arguments;

  bool operator==(const HVTetherCommand &) const = default;

  // The words of one line of standard input; a "#" at the start of a word begins
  // a comment. Nothing, with `error` set, for an unterminated quote.
  static std::optional<std::vector<std::string>> words(std::string_view line, std::string *error);
  // The commands of the program's arguments: ";" (alone or inside an argument)
  // separates them; an argument holding ";", or the only argument, is split into
  // words; empty commands are skipped. Nothing, with `error` set, for an
  // unterminated quote: no command of a text written wrong runs.
  static std::optional<std::vector<HVTetherCommand>> fromArguments(
      const std::vector<std::string> &arguments, std::string *error = nullptr);
  // The command of one line; nothing for a blank or comment line.
  static std::optional<HVTetherCommand> fromLine(std::string_view line, std::string *error);
};
