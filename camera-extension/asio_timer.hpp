#pragma once

// Repeating timers on an io_context: the device's 1/15 s tick on the serial queue.

#include <asio/io_context.hpp>

#include "camera-extension/camera_device.hpp"

namespace tessavue::camera {

class AsioTimerFactory final : public TimerFactory {
 public:
  explicit AsioTimerFactory(asio::io_context& context) : context(context) {}
  std::unique_ptr<RepeatingTimer> startRepeating(std::uint64_t intervalNanoseconds,
                                                 std::uint64_t leewayNanoseconds,
                                                 std::function<void()> handler) override;

 private:
  asio::io_context& context;
};

}  // namespace tessavue::camera
