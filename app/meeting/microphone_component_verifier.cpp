/*
 * Decides whether a microphone component is signed by the team that signed the running program.
 * verify() obtains the host's identity, takes the team from it and asks for the component to match
 * the driver identifier with that team. Requirements travel as text between these steps, and
 * parseRequirement() turns them back into fields for the platform's signature checks. A failed
 * step ends in an exception, so a normal return means acceptance.
 */
#include "app/meeting/microphone_component_verifier.hpp"

#include <unistd.h>

#include <filesystem>
#include <string_view>

namespace tessavue {
namespace {

using platform::CodeSignatureStatus;

constexpr std::string_view anchorAndIdentifier = "anchor apple generic and identifier \"";
constexpr std::string_view teamClause = " and certificate leaf[subject.OU] = \"";

// Without a team the text ends after the identifier. Identifier a.b with team T gives the anchor
// clause with "a.b", then the team clause with "T". The wording must stay in step with
// parseRequirement(), which compares these clauses literally.
std::string quotedRequirement(std::string_view identifier, const std::optional<std::string>& team) {
  std::string text(anchorAndIdentifier);
  text += identifier;
  text += '"';
  if (team) {
    text += teamClause;
    text += *team;
    text += '"';
  }
  return text;
}

// Reads back the two forms the texts above take; nothing for any other text.
std::optional<platform::CodeRequirement> parseRequirement(std::string_view text) {
  if (text.substr(0, anchorAndIdentifier.size()) != anchorAndIdentifier) return std::nullopt;
  text.remove_prefix(anchorAndIdentifier.size());
  const auto identifierEnd = text.find('"');
  if (identifierEnd == std::string_view::npos || identifierEnd == 0) return std::nullopt;
  platform::CodeRequirement requirement{std::string(text.substr(0, identifierEnd)), std::nullopt};
  text.remove_prefix(identifierEnd + 1);
  // Nothing after the identifier's closing quote is the form without a team.
  if (text.empty()) return requirement;
  if (text.substr(0, teamClause.size()) != teamClause) return std::nullopt;
  text.remove_prefix(teamClause.size());
  // At least one character and the closing quote must remain, so an empty team is refused.
  if (text.size() < 2 || text.back() != '"') return std::nullopt;
  text.remove_suffix(1);
  // A quote left inside means more text followed the team's own closing quote, as in T" or "x, and
  // that is not a form built here.
  if (text.find('"') != std::string_view::npos) return std::nullopt;
  requirement.team = std::string(text);
  return requirement;
}

void throwUnlessValid(CodeSignatureStatus status) {
  if (status != CodeSignatureStatus::valid) {
    throw MicrophoneComponentVerificationError::signature(platform::statusNumber(status));
  }
}

}  // namespace

// Both optionals are tested before they are read, and the identifier must be the application's
// own.
std::string MicrophoneSigningIdentity::validatedTeamID() const {
  if (!identifier || *identifier != platform::applicationSigningIdentifier || !teamID ||
      !platform::isValidTeamIdentifier(*teamID)) {
    throw MicrophoneComponentVerificationError::invalidHostIdentity();
  }
  return *teamID;
}

std::string applicationRequirement() {
  return quotedRequirement(platform::applicationSigningIdentifier, std::nullopt);
}

std::string applicationAndTeamRequirement(const std::string& team) {
  return quotedRequirement(platform::applicationSigningIdentifier, team);
}

std::string driverRequirement(const std::string& team) {
  return quotedRequirement(platform::microphoneDriverSigningIdentifier, team);
}

SecurityMicrophoneCodeSignatures::SecurityMicrophoneCodeSignatures(std::string trustedKeysFolder)
    : signatures(platform::makeManifestCodeSignature(trustedKeysFolder.empty()
                                                         ? platform::defaultTrustedKeysFolder()
                                                         : std::move(trustedKeysFolder))) {}

// Works in three steps because the team is not known at first. The running process is checked
// against the identifier alone, the team is read from the executable's signing information, and
// the process is checked again with that team, which ties the file's team to the code that is
// running.
MicrophoneSigningIdentity SecurityMicrophoneCodeSignatures::hostIdentity() const {
  const auto self = ::getpid();
  const auto application = parseRequirement(applicationRequirement());
  if (!application) throw MicrophoneComponentVerificationError::signature(missingRequirementStatus);
  throwUnlessValid(signatures->checkRunning(self, *application));

  std::error_code error;
  // The link names the executable of this process, whatever path or working directory it was
  // started with.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw MicrophoneComponentVerificationError::invalidHostIdentity();
  platform::SigningInformation information;
  throwUnlessValid(signatures->signingInformation(executable.string(), information));
  const MicrophoneSigningIdentity identity{information.identifier, information.teamID};
  const auto team = identity.validatedTeamID();

  const auto applicationAndTeam = parseRequirement(applicationAndTeamRequirement(team));
  if (!applicationAndTeam) {
    throw MicrophoneComponentVerificationError::signature(missingRequirementStatus);
  }
  throwUnlessValid(signatures->checkRunning(self, *applicationAndTeam));
  return identity;
}

void SecurityMicrophoneCodeSignatures::check(const std::string& url,
                                             const std::string& requirement) const {
  std::error_code error;
  // symlink_status looks at the entry itself, so a dangling link passes here and is left to
  // checkStatic. A path whose status cannot be read counts as missing.
  if (url.empty() || !std::filesystem::exists(std::filesystem::symlink_status(url, error))) {
    throw MicrophoneComponentVerificationError::signature(missingStaticCodeStatus);
  }
  const auto parsed = parseRequirement(requirement);
  if (!parsed) throw MicrophoneComponentVerificationError::signature(missingRequirementStatus);
  throwUnlessValid(signatures->checkStatic(url, *parsed));
}

void MicrophoneComponentVerifier::verify(const std::string& url) const {
  const auto identity = signatures->hostIdentity();
  // The identity carries optionals, so the team is validated here too and does not depend on which
  // implementation supplied it.
  const auto team = identity.validatedTeamID();
  signatures->check(url, driverRequirement(team));
}

}  // namespace tessavue
