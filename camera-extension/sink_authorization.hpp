#pragma once

// Who may feed the camera: only the signed application, and one client at a time. The client's
// running executable is checked against the application's signing identifier and the signing
// team named in the component's own configuration, read afresh on every check.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "camera-extension/camera_device.hpp"
#include "common/log.hpp"
#include "platform/code_signature.hpp"

namespace tessavue::camera {

inline constexpr const char* authorizationSubsystem = "com.tessavue.mac.camera";
inline constexpr const char* authorizationCategory = "authorization";
// The component's configuration key that names the signing team.
inline constexpr const char* teamIdentifierKey = "TessavueTeamID";

// The string value of `TessavueTeamID` in the JSON configuration file at `path`; nothing when the
// file, the key or a string value is missing.
std::optional<std::string> readTeamIdentifier(const std::string& path);

// A refused client can ask again at once, as often as it likes: at most this many authorisation
// lines a second reach the log, and the next line written tells how many were left out.
inline constexpr int authorizationLinesPerSecond = 5;

class SinkAuthorization {
 public:
  using TeamReader = std::function<std::optional<std::string>()>;
  SinkAuthorization(const platform::CodeSignature& signatures, TeamReader readTeam,
                    const UptimeClock& clock);

  // Admits `client` to the device's sink (making it the owner) or refuses it.
  bool authorize(TessavueCameraDevice& device, const SinkClient& client) const;
  bool validateHostSignature(pid_t pid) const;

 private:
  void log(LogLevel level, const std::string& text) const;

  const platform::CodeSignature& signatures;
  TeamReader readTeam;
  const UptimeClock& clock;
  // The log's rate limit; runs on the component's one queue like every check.
  mutable std::uint64_t windowStart = 0;
  mutable int linesInWindow = 0;
  mutable std::uint64_t leftOut = 0;
};

}  // namespace tessavue::camera
