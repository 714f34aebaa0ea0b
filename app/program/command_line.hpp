#pragma once

// The program's command line: --port N, --no-advertise, --help, --version.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tessavue {

struct ProgramOptions {
  // 0: any free port.
  std::uint16_t port = 48765;
  bool advertise = true;
};

// The program ends at once with `status`, writing `text` (to standard output for status 0, to
// standard error otherwise).
struct ProgramExit {
  int status = 0;
  std::string text;
};

// Usage errors end with this status, as command-line tools conventionally do.
inline constexpr int usageErrorStatus = 2;

// `arguments` without the program's own name.
std::variant<ProgramOptions, ProgramExit> parseCommandLine(
    const std::vector<std::string>& arguments, const std::string& version);

}  // namespace tessavue
