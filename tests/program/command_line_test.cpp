/*
 * Feeds argument lists, without the program's own name, to parseCommandLine and checks which
 * alternative of the returned variant comes back. ProgramOptions holds the settings to run with,
 * while ProgramExit holds a status and a text to end with. The tests share no state, so their
 * order does not matter.
 */
#include "app/program/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessavue {
namespace {

TEST(CommandLine, OptionsAndTheirDefaults) {
  struct Case {
    std::vector<std::string> arguments;
    std::uint16_t port;
    bool advertise;
  };
  // Port 0 is accepted as a value, and a repeated option takes its last value: "--port 1 --port 2"
  // gives 2.
  const Case cases[] = {
      {{}, 48765, true},
      {{"--port", "0"}, 0, true},
      {{"--port=5000", "--no-advertise"}, 5000, false},
      {{"--no-advertise", "--port", "65535"}, 65535, false},
      {{"--port", "1", "--port", "2"}, 2, true},
  };
  for (const auto& c : cases) {
    const auto parsed = parseCommandLine(c.arguments, "1.2.3");
    // Must stop the test on failure, because std::get on the wrong alternative throws.
    ASSERT_TRUE(std::holds_alternative<ProgramOptions>(parsed));
    EXPECT_EQ(std::get<ProgramOptions>(parsed).port, c.port);
    EXPECT_EQ(std::get<ProgramOptions>(parsed).advertise, c.advertise);
  }
}

TEST(CommandLine, HelpAndVersionEndAtOnce) {
  const auto help = parseCommandLine({"--no-advertise", "--help"}, "1.2.3");
  ASSERT_TRUE(std::holds_alternative<ProgramExit>(help));
  EXPECT_EQ(std::get<ProgramExit>(help).status, 0);
  EXPECT_NE(std::get<ProgramExit>(help).text.find("--port N"), std::string::npos);
  const auto version = parseCommandLine({"--version"}, "1.2.3");
  ASSERT_TRUE(std::holds_alternative<ProgramExit>(version));
  EXPECT_EQ(std::get<ProgramExit>(version).text, "tessavue 1.2.3\n");
}

TEST(CommandLine, BadOptionsAreUsageErrorsThatSayWhy) {
  struct Case {
    std::vector<std::string> arguments;
    const char* says;
  };
  // 65536 is one past the 16-bit range. "--port=" is an empty value, quoted as '', whereas a bare
  // "--port" has its own message.
  const Case cases[] = {
      {{"--port"}, "--port needs a port number."},
      {{"--port", "65536"}, "not '65536'"},
      {{"--port", "-1"}, "not '-1'"},
      {{"--port", "80x"}, "not '80x'"},
      {{"--port="}, "not ''"},
      {{"--port", " 80"}, "not ' 80'"},
      {{"--listen"}, "unknown option '--listen'"},
      {{"extra"}, "unknown option 'extra'"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseCommandLine(c.arguments, "1.2.3");
    // The expected text names the failing row.
    ASSERT_TRUE(std::holds_alternative<ProgramExit>(parsed)) << c.says;
    const auto& exit = std::get<ProgramExit>(parsed);
    EXPECT_EQ(exit.status, usageErrorStatus);
    EXPECT_NE(exit.text.find(c.says), std::string::npos) << exit.text;
  }
}

}  // namespace
}  // namespace tessavue
