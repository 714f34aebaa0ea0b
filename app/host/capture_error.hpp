#pragma once

#include <stdexcept>
#include <string>

namespace tessavue {

// Why a capture start failed; the text is the sentence the user sees. A cancelled start (stopped
// or overtaken while it ran) is never shown.
class CaptureError : public std::runtime_error {
 public:
  enum class Code { permissionRequired, displayUnavailable, cancelled, system };

  static CaptureError permissionRequired() {
    return {Code::permissionRequired,
            "Choose an X11 session at login to share your computer screen."};
  }
  static CaptureError displayUnavailable() {
    return {Code::displayUnavailable,
            "The main display is unavailable. Reconnect your display and try again."};
  }
  static CaptureError cancelled() { return {Code::cancelled, "The screen capture was cancelled."}; }
  // A failure of the capturer itself, with its own sentence.
  static CaptureError system(const std::string& description) { return {Code::system, description}; }

  Code code() const { return errorCode; }
  bool isCancellation() const { return errorCode == Code::cancelled; }
  std::string localizedDescription() const { return what(); }

 private:
  CaptureError(Code code, const std::string& text) : std::runtime_error(text), errorCode(code) {}
  Code errorCode;
};

}  // namespace tessavue
