/*
 * Puts a ScreenCapture behind the CapturePreviewSource interface. Calls go straight through to the
 * capture, so no preview state is kept here.
 */
#include "app/host/screen_capture.hpp"
#include "app/interface/capture_preview_source.hpp"

namespace tessavue {
namespace {

class ScreenCapturePreviewSource final : public CapturePreviewSource {
 public:
  explicit ScreenCapturePreviewSource(ScreenCapture& capture) : capture(capture) {}
  // The handler sits in the capture, not in this object, so it is cleared here; left in place, it
  // could still be called after its owner has gone.
  ~ScreenCapturePreviewSource() override { capture.onStateChanged = nullptr; }

  std::shared_ptr<const YUV420Image> latestImage() const override { return capture.latestImage(); }
  std::uint64_t previewNumber() const override { return capture.previewNumber(); }
  const std::vector<bool>& previewChangedBlocks() const override {
    return capture.previewChangedBlocks();
  }
  bool isRunning() const override { return capture.isRunning(); }
  std::optional<std::string> errorMessage() const override { return capture.errorMessage(); }
  void setOnChanged(std::function<void()> handler) override {
    capture.onStateChanged = std::move(handler);
  }

 private:
  // Held by reference, so the capture must outlive this source.
  ScreenCapture& capture;
};

}  // namespace

std::unique_ptr<CapturePreviewSource> makeScreenCapturePreviewSource(ScreenCapture& capture) {
  return std::make_unique<ScreenCapturePreviewSource>(capture);
}

}  // namespace tessavue
