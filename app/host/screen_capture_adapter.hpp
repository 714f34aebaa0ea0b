#pragma once

// Binds the host model's capture port to ScreenCapture, which the window also observes through
// object() for its preview.

#include <memory>

#include "app/host/host_services.hpp"
#include "app/host/screen_capture.hpp"

namespace tessavue {

class ScreenCaptureAdapter final : public ScreenCapturePort {
 public:
  explicit ScreenCaptureAdapter(std::shared_ptr<ScreenCapture> capture)
      : capture(std::move(capture)) {}

  void setOnJPEG(std::function<void(Bytes)> onJPEG) override;
  void start(std::function<void(CaptureStartResult)> completion) override;
  void stop(std::function<void()> completion) override { capture->stop(std::move(completion)); }
  bool isRunning() const override { return capture->isRunning(); }
  std::optional<std::string> errorMessage() const override { return capture->errorMessage(); }

  ScreenCapture& object() { return *capture; }

 private:
  std::shared_ptr<ScreenCapture> capture;
};

}  // namespace tessavue
