#pragma once

// Before the application offers the microphone component for installation, it makes sure the
// component folder is signed by the same signing team as the running application and carries the
// component's signing identifier. Nothing is cached: each verification repeats every step.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/code_signature.hpp"

namespace tessavue {

class MicrophoneComponentVerificationError : public std::exception {
 public:
  enum class Kind { signature, invalidHostIdentity };
  // A failed signature check with its status: the checks' own status, or -67062 for code that
  // is missing altogether and -67052 for a requirement that cannot be built.
  static MicrophoneComponentVerificationError signature(std::int32_t status) {
    return {Kind::signature, status};
  }
  static MicrophoneComponentVerificationError invalidHostIdentity() {
    return {Kind::invalidHostIdentity, 0};
  }
  Kind kind() const { return errorKind; }
  std::int32_t status() const { return errorStatus; }
  // Not for users: the caller shows its own sentence.
  const char* what() const noexcept override {
    return errorKind == Kind::signature ? "signature" : "invalidHostIdentity";
  }

 private:
  MicrophoneComponentVerificationError(Kind kind, std::int32_t status)
      : errorKind(kind), errorStatus(status) {}
  Kind errorKind;
  std::int32_t errorStatus;
};

inline constexpr std::int32_t missingStaticCodeStatus = -67062;
inline constexpr std::int32_t missingRequirementStatus = -67052;

struct MicrophoneSigningIdentity {
  std::optional<std::string> identifier;
  std::optional<std::string> teamID;
  // The team, when the identity is the application's own with a well-formed team; else throws
  // `invalidHostIdentity`.
  std::string validatedTeamID() const;
};

class MicrophoneCodeSignatureChecking {
 public:
  virtual ~MicrophoneCodeSignatureChecking() = default;
  // The running application's identity, after validating its own signature.
  virtual MicrophoneSigningIdentity hostIdentity() const = 0;
  // The code at `url` must satisfy the requirement given as text.
  virtual void check(const std::string& url, const std::string& requirement) const = 0;
};

// The requirement texts, in the code-requirement language the checks read.
std::string applicationRequirement();
std::string applicationAndTeamRequirement(const std::string& team);
std::string driverRequirement(const std::string& team);

// The platform's checks: signed manifests verified against the installed trusted team keys.
class SecurityMicrophoneCodeSignatures final : public MicrophoneCodeSignatureChecking {
 public:
  // Trusted keys from `trustedKeysFolder`, or where the application installs them.
  explicit SecurityMicrophoneCodeSignatures(std::string trustedKeysFolder = {});
  MicrophoneSigningIdentity hostIdentity() const override;
  void check(const std::string& url, const std::string& requirement) const override;

 private:
  std::shared_ptr<const platform::CodeSignature> signatures;
};

class MicrophoneComponentVerifier {
 public:
  explicit MicrophoneComponentVerifier(
      std::shared_ptr<const MicrophoneCodeSignatureChecking> signatures =
          std::make_shared<SecurityMicrophoneCodeSignatures>())
      : signatures(std::move(signatures)) {}
  // Throws `MicrophoneComponentVerificationError` unless the component at `url` is acceptable.
  void verify(const std::string& url) const;

 private:
  std::shared_ptr<const MicrophoneCodeSignatureChecking> signatures;
};

}  // namespace tessavue
