#pragma once

// Code signatures of our programs and components. Each signed program or component carries a
// manifest beside it (a program `P` has `P.signature`; a component folder `D` has
// `D/_CodeSignature`) that names its signing identifier and signing team and lists the SHA-256 of
// every file it covers, signed with the team's Ed25519 key. A check finds the team's public key
// among the trusted keys installed read-only with the application, verifies the manifest's
// signature, compares every file with its digest and then matches identifier and team against a
// requirement.
//
// This is weaker than signing that the kernel enforces: it proves what a file on disk is, not what
// a running process executes, and a process of the same user can still be tampered with while it
// runs.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavue::platform {

// Signing identifiers: the application, the camera component and the microphone component are
// signed with these (the build's signing step uses the same texts).
inline constexpr std::string_view applicationSigningIdentifier = "com.tessavue.mac";
inline constexpr std::string_view cameraSigningIdentifier = "com.tessavue.mac.camera";
inline constexpr std::string_view microphoneDriverSigningIdentifier = "com.tessavue.mac.microphone";

// 0 is success; every other value names why a check failed (logged as a number).
enum class CodeSignatureStatus : int {
  valid = 0,
  notSigned = 1,           // no manifest beside the code
  malformedManifest = 2,   // unreadable, too large or not in the manifest's form
  untrustedTeam = 3,       // no trusted key for the manifest's team
  badSignature = 4,        // the manifest's signature does not verify
  fileModified = 5,        // a covered file's digest differs
  fileMissing = 6,         // a covered file is missing or is not a regular file
  unlistedFile = 7,        // a component folder holds a file the manifest does not cover
  requirementFailed = 8,   // identifier or team differ from the requirement
  processUnavailable = 9,  // the process is gone or its executable cannot be opened
  deletedExecutable = 10,  // the process runs a file that was deleted or replaced
  differentProcess = 11,   // the request came from another process than the one that connected
};

inline int statusNumber(CodeSignatureStatus status) { return static_cast<int>(status); }

// What a check demands: the identifier, and the team when one is given.
struct CodeRequirement {
  std::string identifier;
  std::optional<std::string> team;
};

// Identifier and team as a manifest names them.
struct SigningInformation {
  std::optional<std::string> identifier;
  std::optional<std::string> teamID;
};

// "^[A-Z0-9]{10}$" in full.
bool isValidTeamIdentifier(std::string_view team);

class CodeSignature {
 public:
  virtual ~CodeSignature() = default;
  // The program file or component folder at `path`, checked on disk.
  virtual CodeSignatureStatus checkStatic(const std::string& path,
                                          const CodeRequirement& requirement) const = 0;
  // The executable that process `pid` runs (the file it was started from, read through the
  // process so a renamed or replaced file is not mistaken for it).
  virtual CodeSignatureStatus checkRunning(pid_t pid, const CodeRequirement& requirement) const = 0;
  // Identifier and team of the signed code at `path`, after its signature has been verified.
  virtual CodeSignatureStatus signingInformation(const std::string& path,
                                                 SigningInformation& information) const = 0;
  // The identifier that the manifest beside the process's executable claims, unverified; for
  // diagnostics only.
  virtual std::optional<std::string> claimedIdentifier(pid_t pid) const = 0;
};

// Checks manifests against the public keys `<TEAM>.pem` in `trustedKeysFolder`.
std::unique_ptr<CodeSignature> makeManifestCodeSignature(std::string trustedKeysFolder);

// Where the application's trusted keys are installed: share/tessavue/trusted-keys beside the
// folder of the running program (bin/../share), which also holds in the build tree.
std::string defaultTrustedKeysFolder();

// Writes the signed manifest of the program file or component folder at `path`. For a program,
// `extraFiles` (names in the same folder) are covered as well. Returns an error text, or nothing
// on success.
std::optional<std::string> signCode(const std::string& path, std::string_view identifier,
                                    std::string_view team, const std::string& privateKeyPemFile,
                                    const std::vector<std::string>& extraFiles = {});

// The manifest file of the code at `path`.
std::string manifestPathFor(const std::string& path);

}  // namespace tessavue::platform
