/*
 * Decides whether a connected client may feed the camera and records it with the device as the
 * owner. The decision has two gates in order: the signature of the running process, checked
 * against the team read from the configuration, and then whether another client already holds the
 * feed. Refusals are logged with their reason, while the caller sees only false. The object keeps
 * a reference to the signature checker, which must outlive it.
 */
#include "camera-extension/sink_authorization.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "common/log.hpp"

namespace tessavue::camera {
namespace {

// The configuration is a few lines; anything larger is not ours.
constexpr std::size_t maximumConfigurationBytes = 64 * 1024;

void logAuthorization(LogLevel level, const std::string& text) {
  logCategory(level, authorizationSubsystem, authorizationCategory, text);
}

}  // namespace

std::optional<std::string> readTeamIdentifier(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // One byte more than the limit is requested, so a file of exactly 65,536 bytes passes and a
  // larger one shows up as a count of 65,537. A short read sets eof and fail but not bad, which is
  // why only bad is tested.
  std::string text(maximumConfigurationBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad() || static_cast<std::size_t>(file.gcount()) > maximumConfigurationBytes) {
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(file.gcount()));
  // With exceptions switched off, malformed JSON yields a discarded value, which is not an object
  // and so ends in the same empty result as a missing key.
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto value = document.find(teamIdentifierKey);
  if (value == document.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

SinkAuthorization::SinkAuthorization(const platform::CodeSignature& signatures, TeamReader readTeam)
    : signatures(signatures), readTeam(std::move(readTeam)) {}

bool SinkAuthorization::authorize(TessavueCameraDevice& device, const SinkClient& client) const {
  // A missing or different claimed identifier is only logged; the outcome rests on the check of
  // the running process below.
  if (!client.signingID || *client.signingID != platform::applicationSigningIdentifier) {
    logAuthorization(LogLevel::debug,
                     formatLine("Camera feed signing metadata differs; validating the running "
                                "host signature; pid=%d, signingID=%s",
                                static_cast<int>(client.pid),
                                client.signingID ? client.signingID->c_str() : "<missing>"));
  }
  if (!validateHostSignature(client.pid)) return false;
  const auto& owner = device.sinkClient();
  // The owner itself may ask again: the same clientID passes and its record is simply written
  // anew.
  if (owner && owner->clientID != client.clientID) {
    logAuthorization(LogLevel::error,
                     formatLine("Camera feed rejected: another client owns the feed; "
                                "requestedPID=%d, activePID=%d",
                                static_cast<int>(client.pid), static_cast<int>(owner->pid)));
    return false;
  }
  device.setSinkClient(client);
  return true;
}

bool SinkAuthorization::validateHostSignature(pid_t pid) const {
  // Without a well-formed team there is nothing to check against, so the client is refused before
  // its process is looked at.
  const auto team = readTeam();
  if (!team || !platform::isValidTeamIdentifier(*team)) {
    logAuthorization(LogLevel::error,
                     "Camera feed rejected: extension signing-team configuration is missing or "
                     "invalid");
    return false;
  }
  const platform::CodeRequirement requirement{std::string(platform::applicationSigningIdentifier),
                                              *team};
  const auto status = signatures.checkRunning(pid, requirement);
  using platform::CodeSignatureStatus;
  if (status == CodeSignatureStatus::valid) return true;
  // These two statuses mean the process or its executable could not be examined, as opposed to
  // examined and found not to match; only the log text differs, and both refuse.
  if (status == CodeSignatureStatus::processUnavailable ||
      status == CodeSignatureStatus::deletedExecutable) {
    logAuthorization(LogLevel::error,
                     formatLine("Camera feed rejected: running host signature lookup failed; "
                                "pid=%d, status=%d",
                                static_cast<int>(pid), platform::statusNumber(status)));
  } else {
    logAuthorization(LogLevel::error,
                     formatLine("Camera feed rejected: running host identity or team validation "
                                "failed; pid=%d, status=%d",
                                static_cast<int>(pid), platform::statusNumber(status)));
  }
  return false;
}

}  // namespace tessavue::camera
