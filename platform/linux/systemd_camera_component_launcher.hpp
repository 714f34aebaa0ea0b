#pragma once

// Starts the camera component: as a transient unit of the user's systemd manager over D-Bus where
// one runs (it then outlives the application, and a second start while it runs is harmless), or
// else as a child program in a session of its own.

#include <filesystem>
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

  struct Options {
    // The component; none for "tessavue-camera" in the running program's folder.
    std::optional<std::filesystem::path> component;
    // The user manager's bus; none for the session's own (as sd_bus_open_user finds it).
    std::optional<std::string> userBusAddress;
  };

  explicit SystemdCameraComponentLauncher(Options options);
  ~SystemdCameraComponentLauncher() override;  // waits for a start in progress

  std::optional<std::filesystem::path> installedComponent() override;
  void launch(const std::filesystem::path& component, Completion done) override;

 private:
  Options options;
  std::mutex lock;
  std::vector<std::thread> workers;
};

}  // namespace tessavue
