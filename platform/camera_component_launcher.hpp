#pragma once

// Starting the installed camera component, the program that publishes the virtual camera. On this
// desktop "activating" the camera means running that program: as a unit of the user's service
// manager where one runs (so it outlives the application and is supervised), else as a child.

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
  // Starts `component`, reporting the outcome through `done` exactly once.
  virtual void launch(const std::filesystem::path& component, Completion done) = 0;
};

}  // namespace tessavue::platform
