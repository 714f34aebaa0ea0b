#pragma once

// The source stream as other programs see it: a PipeWire `Video/Source` node named
// "com.tessavue.camera.device" ("Quenby Arc Camera") offering 1280 x 720 at 15 frames per second
// as BGRA, I420, NV12 or YUY2; each frame is converted once into the format its consumers agreed
// on, and not at all while nobody consumes. The node drives its own graph: each tick that sends a
// frame starts one cycle. The PipeWire loop is iterated on the component's serial queue, so its
// callbacks run there too.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "camera-extension/camera_device.hpp"

namespace tessavue::camera {

class PipeWireSource final : public CameraSourceOutput {
 public:
  struct Callbacks {
    std::function<void()> onConsumerStarted;  // a consumer started streaming
    std::function<void()> onConsumerStopped;
    std::function<void(const std::string&)> onFailure;  // the connection to PipeWire ended
  };

  // Connects to PipeWire and publishes the node; nothing and `error` naming the step on failure.
  static std::unique_ptr<PipeWireSource> create(asio::io_context& context, Callbacks callbacks,
                                                std::string& error);
  ~PipeWireSource() override;

  void send(const CameraImage& image, std::uint64_t hostTimeNanoseconds) override;
  std::uint32_t nodeID() const;

  struct State;

 private:
  explicit PipeWireSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state;
};

}  // namespace tessavue::camera
