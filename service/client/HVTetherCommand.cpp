/*
 * Turns what a person or script typed into commands of a name and its arguments. words() is the
 * one place that reads quotes and comments. fromLine() makes at most one command of its result,
 * while fromArguments() cuts text at semicolons first and gathers words across arguments until the
 * next one. An unterminated quote anywhere discards the whole result.
 */
#include "service/client/HVTetherCommand.h"

#include <utility>

std::optional<std::vector<std::string>> HVTetherCommand::words(std::string_view line,
                                                               std::string *error) {
  std::vector<std::string> out;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : line) {
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      // Set by the quote itself, so that "" still yields an empty word. Quoted and bare text that
      // touch form one word: a"b c"d gives ab cd.
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) out.push_back(std::exchange(word, {}));
      inWord = false;
    } else if (c == '#' && !inWord) {
      break;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote) {
    if (error) *error = std::string("unterminated quote ") + quote;
    return std::nullopt;
  }
  if (inWord) out.push_back(word);
  return out;
}

std::optional<std::vector<HVTetherCommand>> HVTetherCommand::fromArguments(
    const std::vector<std::string> &arguments, std::string *error) {
  std::vector<HVTetherCommand> commands;
  std::vector<std::string> current;
  auto finish = [&] {
    if (!current.empty()) {
      HVTetherCommand command;
      command.name = current.front();
      command.arguments.assign(current.begin() + 1, current.end());
      commands.push_back(std::move(command));
    }
    current.clear();
  };
  // An argument that holds ";" (or the only argument) is a piece of command text
  // and split into words; any other argument is one word, blanks included.
  const bool oneText = arguments.size() == 1;
  for (const std::string &argument : arguments) {
    if (!oneText && argument.find(';') == std::string::npos) {
      current.push_back(argument);
      continue;
    }
    std::size_t start = 0;
    for (;;) {
      const std::size_t semicolon = argument.find(';', start);
      // Without a further semicolon the count is huge, and substr() stops at the end of the text.
      const auto piece = words(argument.substr(start, semicolon - start), error);
      if (!piece) return std::nullopt;
      // Words join the command begun by earlier arguments: get, "a;list", b gives get with a, then
      // list with b.
      current.insert(current.end(), piece->begin(), piece->end());
      if (semicolon == std::string::npos) break;
      finish();
      start = semicolon + 1;
    }
  }
  finish();
  return commands;
}

std::optional<HVTetherCommand> HVTetherCommand::fromLine(std::string_view line,
                                                         std::string *error) {
  auto parts = words(line, error);
  // Both cases return nothing; only `error` tells a bad quote from a blank line.
  if (!parts || parts->empty()) return std::nullopt;
  HVTetherCommand command;
  command.name = parts->front();
  command.arguments.assign(parts->begin() + 1, parts->end());
  return command;
}
