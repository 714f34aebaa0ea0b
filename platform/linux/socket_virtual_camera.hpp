#pragma once

// The application's side of the camera component's sink socket (the protocol is described in
// camera_sink_protocol.hpp). The device counts as found while the component answers on the
// socket; its device and stream numbers are the ones the component announced.

#include <memory>
#include <string>

#include "platform/virtual_camera.hpp"

namespace tessavue::platform {

enum class SocketCameraCalls {
  // Each call waits (a bounded time) for the component's answer: for tools and tests that drive
  // the sink step by step.
  waitForAnswers,
  // No call waits on the component, for the main thread: the device counts as found once the
  // component's welcome has arrived (onDevicesChanged reports when to look again), and a stream
  // start's answer is read later through streamStatus. A component that does not answer within
  // a second counts as absent.
  neverWait,
};

// `socketPath` empty means the component's default path.
std::unique_ptr<VirtualCameraSystem> makeSocketVirtualCamera(
    std::string socketPath = {}, SocketCameraCalls calls = SocketCameraCalls::waitForAnswers);

// Whether a component answers on `socketPath` (empty: the default path) within the time given;
// connects without blocking, so a component that stopped accepting counts as silent.
bool cameraComponentAnswers(const std::string& socketPath, int timeoutMilliseconds);

}  // namespace tessavue::platform
