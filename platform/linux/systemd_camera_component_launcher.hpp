#pragma once

// Starts the camera component for every login. Where the user's systemd manager answers on its
// bus: a service unit in the user's unit folder ($XDG_CONFIG_HOME/systemd/user), enabled for the
// default target and tied to PipeWire's service (it restarts and stops with PipeWire and starts
// again with it), restarted when it fails, and (re)started now. Where no manager runs: an XDG
// autostart entry ($XDG_CONFIG_HOME/autostart) and the component started now as a child in a
// session of its own. Either way the start counts only once the component answers; a component that
// ends first is reported with the last line it wrote (its standard error, or its journal lines
// under the manager), and what was installed is removed again.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/camera_component_launcher.hpp"

namespace tessavue {

class SystemdCameraComponentLauncher final : public platform::CameraComponentLauncher {
 public:
  static constexpr const char* componentFileName = "tessavue-camera";
  static constexpr const char* unitName = "tessavue-camera.service";
  static constexpr const char* autostartFileName = "tessavue-camera.desktop";

  struct Options {
    // The component; none for "tessavue-camera" in the running program's folder.
    std::optional<std::filesystem::path> component;
    // The user manager's bus; none for the session's own (as sd_bus_open_user finds it).
    std::optional<std::string> userBusAddress;
    // The user's configuration folder; none for $XDG_CONFIG_HOME (or ~/.config).
    std::optional<std::filesystem::path> configHome;
    // Whether the component answers, waiting at most the time given (milliseconds); called on
    // the launcher's own thread. None: a started component counts as answering.
    std::function<bool(int timeoutMilliseconds)> answers;
    // How long a started component has to answer.
    std::chrono::milliseconds answerTimeout{5000};
  };

  explicit SystemdCameraComponentLauncher(Options options);
  ~SystemdCameraComponentLauncher() override;  // waits for a start in progress

  std::optional<std::filesystem::path> installedComponent() override;
  void launch(const std::filesystem::path& component, Completion done) override;
  // Stops the component's service and removes the unit and the autostart entry (uninstalling);
  // the description of what failed, or nothing. Blocks on the manager: not for the main thread.
  std::optional<std::string> remove();

  // The unit file for `component`; `boundToPipeWire` when the manager knows PipeWire's service.
  // Throws std::invalid_argument for a path that a unit file cannot carry.
  static std::string unitFile(const std::filesystem::path& component, bool boundToPipeWire);
  // `path` as one word of a unit's command line: quoted, with systemd's escapes.
  static std::string unitCommandWord(const std::string& path);

 private:
  std::filesystem::path configFolder() const;

  Options options;
  std::mutex lock;
  std::vector<std::thread> workers;
};

}  // namespace tessavue
