#pragma once

// Starting the installed camera component, the program that publishes the virtual camera. On this
// desktop "activating" the camera means making the session start that program: a service of the
// user's service manager where one runs (started with every login and with the sound server,
// restarted when it fails), else an autostart entry of the desktop, and starting it now.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessavue::platform {

class CameraComponentLauncher {
 public:
  // Called once with no text on success, or the failure's description; on any thread.
  using Completion = std::function<void(std::optional<std::string> failure)>;

  virtual ~CameraComponentLauncher() = default;
  // The installed component: an executable file beside the running application (or at the path
  // the launcher was given); none when the application does not run from its installed location.
  virtual std::optional<std::filesystem::path> installedComponent() = 0;
  // Installs `component` to start at login, starts it and reports through `done`, exactly once:
  // success only once the component answers; otherwise the component's own reason where it gave
  // one, and nothing stays installed.
  virtual void launch(const std::filesystem::path& component, Completion done) = 0;
};

}  // namespace tessavue::platform
