/*
 * Hands the JPEG handler to the shared capture and turns a start's optional error into the port's
 * started, cancelled or failed result.
 */
#include "app/host/screen_capture_adapter.hpp"

#include <utility>

namespace tessavue {

void ScreenCaptureAdapter::setOnJPEG(std::function<void(Bytes)> onJPEG) {
  capture->onJPEG = std::move(onJPEG);
}

void ScreenCaptureAdapter::start(std::function<void(CaptureStartResult)> completion) {
  capture->start([completion = std::move(completion)](const std::optional<CaptureError>& error) {
    if (!completion) return;
    if (!error) {
      completion(CaptureStartResult::started());
    } else if (error->isCancellation()) {
      // Kept apart from a failure, so a cancelled start carries no error text.
      completion(CaptureStartResult::cancelled());
    } else {
      completion(CaptureStartResult::failed(error->localizedDescription()));
    }
  });
}

}  // namespace tessavue
