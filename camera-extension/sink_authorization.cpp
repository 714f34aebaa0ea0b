#include "camera-extension/sink_authorization.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "common/log.hpp"

namespace tessavue::camera {
namespace {

// The configuration is a few lines; anything larger is not ours.
constexpr std::size_t maximumConfigurationBytes = 64 * 1024;

constexpr std::uint64_t nanosecondsPerSecond = 1'000'000'000;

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

SinkAuthorization::SinkAuthorization(const platform::CodeSignature& signatures, TeamReader readTeam,
                                     const UptimeClock& clock)
    : signatures(signatures), readTeam(std::move(readTeam)), clock(clock) {}

void SinkAuthorization::log(LogLevel level, const std::string& text) const {
  const auto now = clock.nanoseconds();
  if (linesInWindow == 0 || now - windowStart >= nanosecondsPerSecond) {
    windowStart = now;
    linesInWindow = 0;
    if (leftOut > 0) {
      logCategory(LogLevel::error, authorizationSubsystem, authorizationCategory,
                  formatLine("Camera feed authorization: %llu lines left out",
                             static_cast<unsigned long long>(leftOut)));
      leftOut = 0;
    }
  }
  if (linesInWindow >= authorizationLinesPerSecond) {
    ++leftOut;
    return;
  }
  ++linesInWindow;
  logCategory(level, authorizationSubsystem, authorizationCategory, text);
}

bool SinkAuthorization::authorize(TessavueCameraDevice& device, const SinkClient& client) const {
  if (!client.signingID || *client.signingID != platform::applicationSigningIdentifier) {
    log(LogLevel::debug, formatLine("Camera feed signing metadata differs; validating the running "
                                    "host signature; pid=%d, signingID=%s",
                                    static_cast<int>(client.pid),
                                    client.signingID ? client.signingID->c_str() : "<missing>"));
  }
  if (!validateHostSignature(client.pid)) return false;
  if (client.connectedPID && *client.connectedPID != client.pid) {
    log(LogLevel::error,
        formatLine("Camera feed rejected: running host identity or team validation failed; "
                   "pid=%d, status=%d",
                   static_cast<int>(client.pid),
                   platform::statusNumber(platform::CodeSignatureStatus::differentProcess)));
    return false;
  }
  const auto& owner = device.sinkClient();
  if (owner && owner->clientID != client.clientID) {
    log(LogLevel::error, formatLine("Camera feed rejected: another client owns the feed; "
                                    "requestedPID=%d, activePID=%d",
                                    static_cast<int>(client.pid), static_cast<int>(owner->pid)));
    return false;
  }
  device.setSinkClient(client);
  return true;
}

bool SinkAuthorization::validateHostSignature(pid_t pid) const {
  const auto team = readTeam();
  if (!team || !platform::isValidTeamIdentifier(*team)) {
    log(LogLevel::error,
        "Camera feed rejected: extension signing-team configuration is missing or "
        "invalid");
    return false;
  }
  const platform::CodeRequirement requirement{std::string(platform::applicationSigningIdentifier),
                                              *team};
  const auto status = signatures.checkRunning(pid, requirement);
  using platform::CodeSignatureStatus;
  if (status == CodeSignatureStatus::valid) return true;
  if (status == CodeSignatureStatus::processUnavailable ||
      status == CodeSignatureStatus::deletedExecutable) {
    log(LogLevel::error, formatLine("Camera feed rejected: running host signature lookup failed; "
                                    "pid=%d, status=%d",
                                    static_cast<int>(pid), platform::statusNumber(status)));
  } else {
    log(LogLevel::error,
        formatLine("Camera feed rejected: running host identity or team validation "
                   "failed; pid=%d, status=%d",
                   static_cast<int>(pid), platform::statusNumber(status)));
  }
  return false;
}

}  // namespace tessavue::camera
