#pragma once

// session-harness as a child process, driven as an outside test driver would: one JSON operation a
// line on its standard input, one JSON event a line read back from its standard output.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessavue::testing {

// The harness with pipes on its standard input and output; killed by its process id if it
// outlives the test. Every line it printed is kept.
class SessionHarnessDriver {
 public:
  // `environment`, when given, is exactly the child's environment (so a test can keep it off the
  // user's own bus and keyring); without it the child inherits the test's. `eventSeconds` is how
  // long `next` waits unless told otherwise.
  explicit SessionHarnessDriver(std::vector<std::string> arguments,
                                std::optional<std::vector<std::string>> environment = std::nullopt,
                                double eventSeconds = 5.0);
  ~SessionHarnessDriver();
  SessionHarnessDriver(const SessionHarnessDriver&) = delete;
  SessionHarnessDriver& operator=(const SessionHarnessDriver&) = delete;

  void send(const nlohmann::json& operation);
  // End of input: the harness stops hosting and ends by itself.
  void closeInput();

  // The next event line, waiting up to `seconds` (the driver's `eventSeconds` if negative).
  std::optional<nlohmann::json> next(double seconds = -1);
  // Every event up to and including the first one named `name`; the last entry is another event
  // (or the list is empty) if it did not come.
  std::vector<nlohmann::json> until(const std::string& name);
  // The next event named `name`, skipping others.
  std::optional<nlohmann::json> nextEvent(const std::string& name);

  // Exit status once it ended within `seconds`, else nothing.
  std::optional<int> wait(double seconds);

  // Everything it printed so far.
  const std::string& printed() const { return transcript; }

 private:
  double eventSeconds;
  pid_t child = -1;
  bool exited = false;
  int toChild = -1;
  int fromChild = -1;
  std::string buffered;
  std::string transcript;
};

}  // namespace tessavue::testing
