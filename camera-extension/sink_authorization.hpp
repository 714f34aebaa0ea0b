#pragma once

// Who may feed the camera: only the signed application, and one client at a time. The client's
// running executable is checked against the application's signing identifier and the signing
// team named in the component's own configuration, read afresh on every check.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "camera-extension/camera_device.hpp"
#include "platform/code_signature.hpp"

namespace tessavue::camera {

inline constexpr const char* authorizationSubsystem = "com.tessavue.mac.camera";
inline constexpr const char* authorizationCategory = "authorization";
// The component's configuration key that names the signing team.
inline constexpr const char* teamIdentifierKey = "TessavueTeamID";

// The string value of `TessavueTeamID` in the JSON configuration file at `path`; nothing when the
// file, the key or a string value is missing.
std::optional<std::string> readTeamIdentifier(const std::string& path);

class SinkAuthorization {
 public:
  using TeamReader = std::function<std::optional<std::string>()>;
  SinkAuthorization(const platform::CodeSignature& signatures, TeamReader readTeam);

  // Admits `client` to the device's sink (making it the owner) or refuses it.
  bool authorize(TessavueCameraDevice& device, const SinkClient& client) const;
  bool validateHostSignature(pid_t pid) const;

 private:
  const platform::CodeSignature& signatures;
  TeamReader readTeam;
};

}  // namespace tessavue::camera
