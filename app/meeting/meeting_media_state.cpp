/*
 * Builds a media state from a JSON message by reading three required booleans; a missing or
 * non-boolean key throws before any state is returned.
 */
#include "app/meeting/meeting_media_state.hpp"

#include "app/meeting/meeting_wire.hpp"

namespace tessavue {

MeetingMediaState MeetingMediaState::parse(const nlohmann::json& dictionary) {
  MeetingMediaState state;
  state.sound = MeetingWire::requireBoolean("sound", dictionary);
  state.microphone = MeetingWire::requireBoolean("microphone", dictionary);
  state.camera = MeetingWire::requireBoolean("camera", dictionary);
  return state;
}

}  // namespace tessavue
