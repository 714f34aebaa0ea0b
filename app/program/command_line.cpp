/*
 * Turns the arguments into either a set of options or an exit with its text. The scan runs left to
 * right and returns at the first argument that settles the outcome, so a bad option placed before
 * --help wins over it. A repeated option is no error: the last port given is the one kept.
 */
#include "app/program/command_line.hpp"

#include <charconv>
#include <optional>

namespace tessavue {
namespace {

const char* const usage =
    "Usage: tessavue [--port N] [--no-advertise]\n"
    "Makes this computer available to one phone on the local network.\n"
    "\n"
    "  --port N        listen on port N (default 48765; 0 picks any free port)\n"
    "  --no-advertise  do not announce the computer on the local network\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n";

ProgramExit usageError(const std::string& message) {
  return {usageErrorStatus, "tessavue: " + message + "\nTry 'tessavue --help' for more.\n"};
}

// Accepts plain decimal digits only. A sign or a leading space stops the conversion at once, "80x"
// stops before the end of the text, and 70000 converts but exceeds the 16-bit range; each gives
// nullopt.
std::optional<std::uint16_t> parsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::variant<ProgramOptions, ProgramExit> parseCommandLine(
    const std::vector<std::string>& arguments, const std::string& version) {
  ProgramOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") return ProgramExit{0, usage};
    if (argument == "--version") return ProgramExit{0, "tessavue " + version + "\n"};
    if (argument == "--no-advertise") {
      options.advertise = false;
      continue;
    }
    std::string value;
    if (argument == "--port") {
      if (i + 1 >= arguments.size()) return usageError("--port needs a port number.");
      // Steps over the value so that the loop does not read it as an option: "--port --help"
      // reports a bad port.
      value = arguments[++i];
    } else if (argument.rfind("--port=", 0) == 0) {
      value = argument.substr(7);
    } else {
      return usageError("unknown option '" + argument + "'.");
    }
    const auto port = parsePort(value);
    if (!port) return usageError("--port needs a number from 0 to 65535, not '" + value + "'.");
    options.port = *port;
  }
  return options;
}

}  // namespace tessavue
