#pragma once

#include <nlohmann/json.hpp>

namespace tessavue {

// Which media flow: the desktop's sound to the phone, the phone's microphone to the desktop, the
// phone's camera to the desktop. Used both for what the phone asks for and for what is granted.
struct MeetingMediaState {
  bool sound = false;
  bool microphone = false;
  bool camera = false;

  bool operator==(const MeetingMediaState&) const = default;

  // Reads "sound", "microphone" and "camera"; each must be a JSON boolean (a number such as 1 is
  // refused). Throws WireError("Invalid meeting control.").
  static MeetingMediaState parse(const nlohmann::json& dictionary);
  // Flag by flag: granted only where both are.
  MeetingMediaState operator&(const MeetingMediaState& other) const {
    return {sound && other.sound, microphone && other.microphone, camera && other.camera};
  }
};

}  // namespace tessavue
