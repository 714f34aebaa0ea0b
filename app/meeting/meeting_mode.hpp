#pragma once

// Meeting mode as the program runs it: the coordinator on the desktop's real virtual devices,
// sound capture and media host.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/meeting/vela_meeting_coordinator.hpp"
#include "common/main_queue.hpp"

namespace tessavue {

// The virtual camera is the camera component's sink socket; the virtual microphone and the
// desktop's sound are the session's sound server; the camera component is started beside the
// program. `mainQueue` must outlive the coordinator.
std::unique_ptr<VelaMeetingCoordinator> makeMeetingCoordinator(MainQueue& mainQueue);

struct MeetingModeOptions {
  // The camera component to start; none for the one beside the running program.
  std::optional<std::filesystem::path> cameraComponent;
};
std::unique_ptr<VelaMeetingCoordinator> makeMeetingCoordinator(MainQueue& mainQueue,
                                                               MeetingModeOptions options);

}  // namespace tessavue
