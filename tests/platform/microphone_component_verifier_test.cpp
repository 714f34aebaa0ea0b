/*
 * Tests the microphone component verifier along two routes. The first tests hand it a recording
 * fake, which shows the path and requirement text it passes to the signature check, and that a
 * malformed host identity stops it before that check. The fixture's tests let it work on real
 * signatures: they copy the signed component, alter the copy and verify it against a temporary
 * folder of trusted keys. Refusals on both routes are thrown as errors, which errorOf turns into
 * values that can be compared.
 */
#include "app/meeting/microphone_component_verifier.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/code_signing_keys.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

namespace fs = std::filesystem;
using Kind = MicrophoneComponentVerificationError::Kind;

// Accepts whatever it is asked to check, since check() never throws; a refusal seen with this fake
// therefore comes from the verifier itself.
class FakeChecking final : public MicrophoneCodeSignatureChecking {
 public:
  MicrophoneSigningIdentity hostIdentity() const override { return identity; }
  void check(const std::string& url, const std::string& requirement) const override {
    checks.emplace_back(url, requirement);
  }
  MicrophoneSigningIdentity identity{"com.tessavue.mac", "ABCDE12345"};
  // Path first, requirement second. Mutable because check() is const in the interface.
  mutable std::vector<std::pair<std::string, std::string>> checks;
};

// Empty when the action finishes normally. Only the verifier's own error type is caught; any other
// exception escapes and fails the test.
template <typename Action>
std::optional<MicrophoneComponentVerificationError> errorOf(Action action) {
  try {
    action();
  } catch (const MicrophoneComponentVerificationError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(MicrophoneComponentVerifier, ChecksTheDriverAgainstTheHostTeam) {
  auto checking = std::make_shared<FakeChecking>();
  MicrophoneComponentVerifier(checking).verify("/opt/TessavueMicrophone.driver");
  ASSERT_EQ(checking->checks.size(), 1u);
  EXPECT_EQ(checking->checks[0].first, "/opt/TessavueMicrophone.driver");
  EXPECT_EQ(checking->checks[0].second,
            "anchor apple generic and identifier \"com.tessavue.mac.microphone\" and certificate "
            "leaf[subject.OU] = \"ABCDE12345\"");
  EXPECT_EQ(applicationRequirement(), "anchor apple generic and identifier \"com.tessavue.mac\"");
  EXPECT_EQ(applicationAndTeamRequirement("ABCDE12345"),
            "anchor apple generic and identifier \"com.tessavue.mac\" and certificate "
            "leaf[subject.OU] = \"ABCDE12345\"");
}

TEST(MicrophoneComponentVerifier, MalformedHostIdentityThrowsBeforeAnyCheck) {
  // One flaw each: a lowercase team, nine characters, eleven characters, a foreign identifier, no
  // team and no identifier.
  const std::vector<MicrophoneSigningIdentity> identities = {
      {"com.tessavue.mac", "abcde12345"},  {"com.tessavue.mac", "ABCDE1234"},
      {"com.tessavue.mac", "ABCDE123456"}, {"com.example.other", "ABCDE12345"},
      {"com.tessavue.mac", std::nullopt},  {std::nullopt, "ABCDE12345"}};
  for (const auto& identity : identities) {
    // A new fake for each identity, so the empty list below speaks for this identity alone.
    auto checking = std::make_shared<FakeChecking>();
    checking->identity = identity;
    const auto error = errorOf([&] { MicrophoneComponentVerifier(checking).verify("/x"); });
    ASSERT_TRUE(error) << identity.identifier.value_or("-") << " " << identity.teamID.value_or("-");
    EXPECT_EQ(error->kind(), Kind::invalidHostIdentity);
    EXPECT_TRUE(checking->checks.empty());
  }
}

// The real checks: this test program is signed by the build as the application, and the
// build signs the component (or its stand-in) with the same key.
class SignedMicrophoneComponent : public ::testing::Test {
 protected:
  SignedMicrophoneComponent()
      : trusted(folder.path() + "/trusted"),
        otherKey(testing::makeSigningKey(folder.path(), trusted, "ZYXWV98765")) {
    // copy_file creates no folders and throws when the target exists, so the trusted folder must
    // be there by now and hold no file of the same name.
    for (const auto& entry : fs::directory_iterator(TESSAVUE_TRUSTED_KEYS_DIR)) {
      fs::copy_file(entry.path(), fs::path(trusted) / entry.path().filename());
    }
  }
  // A copy of the build's signed component to alter.
  std::string copyOfComponent() {
    const auto copy = fs::path(folder.path()) / "copy" / "TessavueMicrophone.driver";
    // Every call reuses the same path, so the old copy goes first: no earlier alteration survives,
    // and a path returned before now names the new copy.
    fs::remove_all(copy.parent_path());
    fs::create_directories(copy.parent_path());
    fs::copy(TESSAVUE_SIGNED_MICROPHONE_COMPONENT, copy, fs::copy_options::recursive);
    return copy.string();
  }
  std::optional<MicrophoneComponentVerificationError> verify(const std::string& path) {
    const MicrophoneComponentVerifier verifier(
        std::make_shared<SecurityMicrophoneCodeSignatures>(trusted));
    return errorOf([&] { verifier.verify(path); });
  }

  // Members are initialized in this order, and each later one uses those before it: the trusted
  // path needs the folder, and making the other key needs both.
  testing::TemporaryFolder folder;
  std::string trusted;
  std::string otherKey;
};

TEST_F(SignedMicrophoneComponent, AcceptsTheBuildsSignedComponent) {
  const auto identity = SecurityMicrophoneCodeSignatures(trusted).hostIdentity();
  EXPECT_EQ(identity.identifier, "com.tessavue.mac");
  EXPECT_EQ(verify(TESSAVUE_SIGNED_MICROPHONE_COMPONENT), std::nullopt);
  // An unaltered copy passes, so the refusals in the next test come from the alterations and not
  // from the copying.
  EXPECT_EQ(verify(copyOfComponent()), std::nullopt);
}

TEST_F(SignedMicrophoneComponent, RefusesTamperedUnsignedAndOtherTeamComponents) {
  using platform::CodeSignatureStatus;
  struct Case {
    const char* what;
    // Gets the path of a fresh copy and returns the path to verify, which need not be the same
    // one.
    std::function<std::string(const std::string&)> prepare;
    std::int32_t status;
  };
  const std::vector<Case> cases = {
      {"tampered",
       [](const std::string& copy) {
         // One changed file is enough, so the loop stops at the first regular file. The signature
         // file is passed over, so that the content no longer matches an intact signature.
         for (const auto& entry : fs::recursive_directory_iterator(copy)) {
           if (entry.is_regular_file() && entry.path().filename() != "_CodeSignature") {
             std::ofstream(entry.path(), std::ios::app) << "# changed\n";
             break;
           }
         }
         return copy;
       },
       platform::statusNumber(CodeSignatureStatus::fileModified)},
      {"unsigned",
       [](const std::string& copy) {
         fs::remove(fs::path(copy) / "_CodeSignature");
         return copy;
       },
       platform::statusNumber(CodeSignatureStatus::notSigned)},
      {"other team",
       [this](const std::string& copy) {
         // The identifier stays as required and only the key and team change, so the failure
         // reported is the requirement and not a missing or broken signature.
         EXPECT_FALSE(
             platform::signCode(copy, "com.tessavue.mac.microphone", "ZYXWV98765", otherKey));
         return copy;
       },
       platform::statusNumber(CodeSignatureStatus::requirementFailed)},
      {"missing", [this](const std::string&) { return folder.path() + "/nothing-here"; },
       missingStaticCodeStatus},
  };
  for (const auto& [what, prepare, status] : cases) {
    const auto error = verify(prepare(copyOfComponent()));
    ASSERT_TRUE(error) << what;
    EXPECT_EQ(error->kind(), Kind::signature) << what;
    EXPECT_EQ(error->status(), status) << what;
  }
}

}  // namespace
}  // namespace tessavue
