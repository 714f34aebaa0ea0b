#pragma once

// What the window's capture preview observes: the newest preview image (the frame's planes, which
// the preview turns into pixels at the size it shows them) with what changed since the one before,
// whether capture runs and its error. The program's source is ScreenCapture; tests give their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/yuv_image.hpp"

namespace tessavue {

class ScreenCapture;

class CapturePreviewSource {
 public:
  virtual ~CapturePreviewSource() = default;
  virtual std::shared_ptr<const YUV420Image> latestImage() const = 0;
  // Counts the replacements of the image; a gap means some were missed.
  virtual std::uint64_t previewNumber() const = 0;
  // The 16-pixel blocks, row by row, in which the image differs from the one numbered before it;
  // empty when any may.
  virtual const std::vector<bool>& previewChangedBlocks() const = 0;
  virtual bool isRunning() const = 0;
  virtual std::optional<std::string> errorMessage() const = 0;
  // `handler` runs on the main thread after any of the three changed; one handler at a time.
  virtual void setOnChanged(std::function<void()> handler) = 0;
};

// Observes `capture`, which must outlive the source; takes over its state-change callback.
std::unique_ptr<CapturePreviewSource> makeScreenCapturePreviewSource(ScreenCapture& capture);

}  // namespace tessavue
