#pragma once

// The application's side of the camera component's sink socket (the protocol is described in
// camera_sink_protocol.hpp). The device counts as found while the component answers on the
// socket; its device and stream numbers are the ones the component announced.

#include <memory>
#include <string>

#include "platform/virtual_camera.hpp"

namespace tessavue::platform {

// `socketPath` empty means the component's default path.
std::unique_ptr<VirtualCameraSystem> makeSocketVirtualCamera(std::string socketPath = {});

}  // namespace tessavue::platform
