// The client's command text: words with quotes, and commands split at ";".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/client/HVTetherCommand.h"

namespace {

using Commands = std::vector<HVTetherCommand>;

// Separators may stand alone, end a word or sit inside one argument: "2;" gives the same commands
// as "2", ";". Empty pieces vanish, so ";;", "ping", ";" leaves only ping. No arguments give an
// empty list rather than nullopt, which marks an error.
TEST(HVTetherCommandTest, SplitsTheArgumentsIntoCommandsAtSemicolons) {
  struct Case {
    std::vector<std::string> arguments;
    Commands expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"cameras"}, {{"cameras", {}}}},
      {{"open", "2", ";", "properties"}, {{"open", {"2"}}, {"properties", {}}}},
      {{"open", "2;", "properties;"}, {{"open", {"2"}}, {"properties", {}}}},
      {{"ping; cameras; open 1"}, {{"ping", {}}, {"cameras", {}}, {"open", {"1"}}}},
      {{"set-widget", "artist", "Ada Lovelace"}, {{"set-widget", {"artist", "Ada Lovelace"}}}},
      {{"set-widget artist 'Ada Lovelace'; close"},
       {{"set-widget", {"artist", "Ada Lovelace"}}, {"close", {}}}},
      {{";;", "ping", ";"}, {{"ping", {}}}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(HVTetherCommand::fromArguments(c.arguments), c.expected);
  }
}

TEST(HVTetherCommandTest, RunsNoCommandOfArgumentsWithAnUnterminatedQuote) {
  // Dropping the piece would run the other commands and skip this one unseen.
  for (const std::vector<std::string> &arguments :
       {std::vector<std::string>{"open 1; set-widget artist 'Ada"},
        std::vector<std::string>{"capture;", "download last \"my pictures/; close"}}) {
    std::string error;
    EXPECT_EQ(HVTetherCommand::fromArguments(arguments, &error), std::nullopt);
    // Only the start is compared because the quote left open differs: ' in the first case, " in
    // the second.
    EXPECT_THAT(error, testing::StartsWith("unterminated quote"));
  }
}

TEST(HVTetherCommandTest, ReadsOneCommandALineWithQuotesAndComments) {
  // One string serves all the calls, so the check that it is still empty covers every line before
  // it. A blank or comment line gives nullopt with no error text; an unterminated quote gives
  // nullopt with one.
  std::string error;
  EXPECT_EQ(HVTetherCommand::fromLine("  download last \"my pictures/\" --delete", &error),
            (HVTetherCommand{"download", {"last", "my pictures/", "--delete"}}));
  // Empty quotes still make a word, so a value can be set to nothing.
  EXPECT_EQ(HVTetherCommand::fromLine("set-widget artist ''", &error),
            (HVTetherCommand{"set-widget", {"artist", ""}}));
  EXPECT_EQ(HVTetherCommand::fromLine("capture # the first shot", &error),
            (HVTetherCommand{"capture", {}}));
  // A # inside a word is an ordinary character; it starts a comment only where a word would start.
  EXPECT_EQ(HVTetherCommand::fromLine("get a#b", &error), (HVTetherCommand{"get", {"a#b"}}));
  EXPECT_EQ(HVTetherCommand::fromLine("   ", &error), std::nullopt);
  EXPECT_EQ(HVTetherCommand::fromLine("# only a comment", &error), std::nullopt);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(HVTetherCommand::fromLine("set-widget artist \"Ada", &error), std::nullopt);
  EXPECT_EQ(error, "unterminated quote \"");
}

}  // namespace
