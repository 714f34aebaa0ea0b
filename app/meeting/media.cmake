# The media protocol of meeting mode: keys, sealing, framing limits and payload parsing.
tessavue_library(tessavue_meeting_wire
  SOURCES meeting_wire.cpp meeting_cipher.cpp meeting_media_state.cpp
  LIBS tessavue_common tessavue_crypto nlohmann_json::nlohmann_json)

# The desktop's end of the media connection: listener, nonce exchange, admission, dispatch and the
# one-in-flight sender.
tessavue_library(tessavue_meeting_media_host
  SOURCES meeting_media_host.cpp
  LIBS tessavue_meeting_wire tessavue_lan_host asio)
