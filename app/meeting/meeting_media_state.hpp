#pragma once

namespace tessavue {

// What the phone asks for in meeting mode, and what the computer reports as actually running.
struct MeetingMediaState {
  bool sound = false;
  bool microphone = false;
  bool camera = false;
  friend bool operator==(const MeetingMediaState&, const MeetingMediaState&) = default;
};

}  // namespace tessavue
