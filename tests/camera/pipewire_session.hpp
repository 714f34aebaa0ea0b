#pragma once

// A headless PipeWire session of the test's own: a private D-Bus session bus, a private runtime
// folder (XDG_RUNTIME_DIR) and HOME, `pipewire` and `wireplumber`, all stopped by process id.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/service_process.hpp"

namespace tessavue::testing {

class PipeWireSession {
 public:
  // Nothing when a service could not be started.
  static std::unique_ptr<PipeWireSession> start();
  ~PipeWireSession();

  // "NAME=value" entries that put a child into this session.
  const std::vector<std::string>& environment() const { return variables; }
  const std::string& runtimeFolder() const { return runtime; }
  // Points this process itself at the session (for a PipeWire client inside the test).
  void enterSession() const;

 private:
  PipeWireSession() = default;
  TemporaryFolder folder;
  std::string runtime;
  std::optional<DBusDaemon> bus;
  std::optional<ServiceProcess> pipewire;
  std::optional<ServiceProcess> wireplumber;
  std::vector<std::string> variables;
};

}  // namespace tessavue::testing
