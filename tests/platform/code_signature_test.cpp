/*
 * Signs throwaway programs and folders with keys made on the spot, then asks a manifest-based
 * checker for a status and compares it with the expected one. The fixture makes two keys: one
 * team's public key goes into the folder the checker trusts, the other's into a folder it is not
 * given. Tests write files, call signCode, alter something on disk and check again, so a changed
 * status can be put down to that alteration. Files at rest go through checkStatic with a path;
 * live processes go through checkRunning with a pid, which also has to tie the process to the file
 * it was started from.
 */
#include "platform/code_signature.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/platform/code_signing_keys.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue::platform {
namespace {

namespace fs = std::filesystem;
using Status = CodeSignatureStatus;

// Both teams have the form isValidTeamIdentifier accepts, so a refusal of otherTeam comes from a
// mismatch or a lack of trust, not from its spelling.
constexpr const char* team = "ABCDE12345";
constexpr const char* otherTeam = "ZYXWV98765";
constexpr const char* identifier = "com.example.signed";

// Parent folders are created first because an ofstream does not make them and would fail without a
// word. The stream is a temporary, so the file is flushed and closed when the statement ends,
// before signing or checking reads it.
void writeFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CodeSignatureTest : public ::testing::Test {
 protected:
  CodeSignatureTest()
      : trusted(folder.path() + "/trusted"),
        key(testing::makeSigningKey(folder.path(), trusted, team)),
        otherKey(testing::makeSigningKey(folder.path(), folder.path() + "/untrusted", otherTeam)),
        signatures(makeManifestCodeSignature(trusted)) {}

  fs::path program() const { return fs::path(folder.path()) / "bin" / "program"; }
  // Signed as a whole folder, whereas program() is a single file signed with a list of extra
  // files.
  fs::path bundle() const { return fs::path(folder.path()) / "Component.driver"; }

  // Members are initialised in the order declared here, so the folder must come before the paths
  // and keys made in it, and trusted before the checker that takes it. Destruction runs in
  // reverse.
  testing::TemporaryFolder folder;
  std::string trusted;
  std::string key;
  // The public half lies outside the trusted folder, so a signature made with this key is well
  // formed but comes from a team the checker does not know.
  std::string otherKey;
  std::unique_ptr<CodeSignature> signatures;
};

TEST(TeamIdentifier, OnlyTenUpperCaseLettersAndDigits) {
  EXPECT_TRUE(isValidTeamIdentifier("ABCDE12345"));
  // One departure per entry: lower case, nine characters, eleven characters, a space among ten
  // characters, and nothing at all.
  for (const char* bad : {"abcde12345", "ABCDE1234", "ABCDE123456", "ABCDE 1234", ""}) {
    EXPECT_FALSE(isValidTeamIdentifier(bad)) << bad;
  }
}

TEST_F(CodeSignatureTest, ProgramChecksAgainstItsRequirement) {
  writeFile(program(), "program bytes");
  writeFile(program().parent_path() / "program.info.json", "{}");
  // signCode gives a result that tests true on failure, hence ASSERT_FALSE for success. The extra
  // file is named relative to the program's own folder.
  ASSERT_FALSE(signCode(program(), identifier, team, key, {"program.info.json"}));
  struct Case {
    CodeRequirement requirement;
    Status expected;
  };
  // Leaving out the team accepts the trusted signer, while a wrong identifier or team gives
  // requirementFailed even though the signature itself is good.
  for (const auto& [requirement, expected] :
       {Case{{identifier, team}, Status::valid}, Case{{identifier, std::nullopt}, Status::valid},
        Case{{"com.example.other", team}, Status::requirementFailed},
        Case{{identifier, otherTeam}, Status::requirementFailed}}) {
    EXPECT_EQ(signatures->checkStatic(program(), requirement), expected)
        << requirement.identifier << " " << requirement.team.value_or("-");
  }
  SigningInformation information;
  ASSERT_EQ(signatures->signingInformation(program(), information), Status::valid);
  EXPECT_EQ(information.identifier, identifier);
  EXPECT_EQ(information.teamID, team);
}

TEST_F(CodeSignatureTest, TamperingIsRefused) {
  const CodeRequirement requirement{identifier, team};
  const auto manifest = program().string() + ".signature";
  struct Case {
    const char* what;
    std::function<void()> tamper;
    Status expected;
  };
  // The lambdas capture by reference and run later, inside the loop, so they act on the files
  // signed in their own round.
  const std::vector<Case> cases = {
      {"program changed", [&] { writeFile(program(), "other bytes"); }, Status::fileModified},
      {"covered file changed", [&] { writeFile(program().parent_path() / "extra", "x"); },
       Status::fileModified},
      {"covered file removed", [&] { fs::remove(program().parent_path() / "extra"); },
       Status::fileMissing},
      {"no manifest", [&] { fs::remove(manifest); }, Status::notSigned},
      {"manifest edited",
       [&] {
         auto text = readFile(manifest);
         // Old and new identifier are both 18 characters, so the manifest keeps its layout and the
         // signature is what fails. If the identifier were not found, replace would throw instead
         // of leaving the manifest unchanged.
         text.replace(text.find("com.example.signed"), 18, "com.example.forged");
         writeFile(manifest, text);
       },
       Status::badSignature},
      {"manifest garbled", [&] { writeFile(manifest, "tessavue-signature 1\nnonsense\n"); },
       Status::malformedManifest},
      {"signed by an untrusted team",
       [&] { ASSERT_FALSE(signCode(program(), identifier, otherTeam, otherKey, {"extra"})); },
       Status::untrustedTeam},
  };
  for (const auto& [what, tamper, expected] : cases) {
    // The previous round's damage is still on disk, so both files and the manifest are made anew
    // and shown to be valid before the next alteration.
    writeFile(program(), "program bytes");
    writeFile(program().parent_path() / "extra", "extra bytes");
    ASSERT_FALSE(signCode(program(), identifier, team, key, {"extra"}));
    ASSERT_EQ(signatures->checkStatic(program(), requirement), Status::valid);
    // An ASSERT that fails inside a tamper lambda leaves the lambda alone; the check below still
    // runs.
    tamper();
    EXPECT_EQ(signatures->checkStatic(program(), requirement), expected) << what;
  }
}

TEST_F(CodeSignatureTest, ComponentFolderCoversEveryFile) {
  const CodeRequirement requirement{identifier, team};
  struct Case {
    const char* what;
    std::function<void()> tamper;
    Status expected;
  };
  // An added regular file is unlistedFile, but an added link is fileModified, although it too is a
  // new entry.
  const std::vector<Case> cases = {
      {"untouched", [] {}, Status::valid},
      {"file added", [&] { writeFile(bundle() / "Contents" / "added", "x"); },
       Status::unlistedFile},
      {"file removed", [&] { fs::remove(bundle() / "Contents" / "config.conf"); },
       Status::fileMissing},
      {"file changed", [&] { writeFile(bundle() / "Contents" / "config.conf", "changed"); },
       Status::fileModified},
      {"link added", [&] { fs::create_symlink("/etc/passwd", bundle() / "Contents" / "link"); },
       Status::fileModified},
  };
  for (const auto& [what, tamper, expected] : cases) {
    // Without this, a file or link added in the previous round would still be there when the
    // folder is signed again.
    fs::remove_all(bundle());
    writeFile(bundle() / "Contents" / "config.conf", "context.modules = []");
    writeFile(bundle() / "Contents" / "Info.json", "{}");
    ASSERT_FALSE(signCode(bundle(), identifier, team, key));
    tamper();
    EXPECT_EQ(signatures->checkStatic(bundle(), requirement), expected) << what;
  }
}

// A signed copy of `sleep`, run as a child, checked through its process.
TEST_F(CodeSignatureTest, RunningProcessIsCheckedThroughItsExecutable) {
  const auto copy = fs::path(folder.path()) / "bin" / "sleeper";
  fs::create_directories(copy.parent_path());
  fs::copy_file("/bin/sleep", copy);
  ASSERT_FALSE(signCode(copy, identifier, team, key));
  auto child = testing::ServiceProcess::start({copy.string(), "30"});
  ASSERT_TRUE(child);
  const CodeRequirement requirement{identifier, team};
  // The child may still be the forked test until it executes the copy.
  Status status = Status::requirementFailed;
  // At most 200 tries with 10 ms between them, so about two seconds of waiting. Any status but
  // valid is retried, because until the copy is executed the pid stands for another program.
  for (int attempt = 0; attempt < 200 && status != Status::valid; ++attempt) {
    status = signatures->checkRunning(child->pid(), requirement);
    if (status != Status::valid) usleep(10'000);
  }
  EXPECT_EQ(status, Status::valid);
  EXPECT_EQ(signatures->claimedIdentifier(child->pid()), identifier);
  EXPECT_EQ(signatures->checkRunning(child->pid(), {identifier, otherTeam}),
            Status::requirementFailed);

  // A file renamed along with the process is still what runs, but has no manifest of its own.
  const auto moved = fs::path(folder.path()) / "bin" / "moved";
  // Linux follows the rename when it names a process's executable, so the manifest is looked for
  // beside the new name, while the real one still lies beside the old.
  fs::rename(copy, moved);
  EXPECT_EQ(signatures->checkRunning(child->pid(), requirement), Status::notSigned);
  fs::rename(moved, copy);
  EXPECT_EQ(signatures->checkRunning(child->pid(), requirement), Status::valid);
  // Verdicts are remembered per executable and manifest, and a changed manifest is read afresh.
  const auto manifest = manifestPathFor(copy.string());
  std::string original;
  {
    std::ifstream in(manifest, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << "tessavue-signature 1\n";
  // The process and its executable are the same as in the valid check above; a verdict remembered
  // without regard to the manifest would wrongly still say valid.
  EXPECT_EQ(signatures->checkRunning(child->pid(), requirement), Status::malformedManifest);
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << original;
  EXPECT_EQ(signatures->checkRunning(child->pid(), requirement), Status::valid);
  // Another file put in its place (matching the manifest or not) is not what runs.
  const auto replacement = fs::path(folder.path()) / "bin" / "replacement";
  fs::copy_file("/bin/sleep", replacement);
  // The rename puts a different file under the old name. The process keeps running the earlier
  // file, which no longer has a name, so the status is deletedExecutable although something exists
  // at that path.
  fs::rename(replacement, copy);
  EXPECT_EQ(signatures->checkRunning(child->pid(), requirement), Status::deletedExecutable);
  child->stop();
  EXPECT_EQ(signatures->checkRunning(child->pid(), requirement), Status::processUnavailable);
}

TEST_F(CodeSignatureTest, UnsignedRunningProcessIsRefused) {
  auto child = testing::ServiceProcess::start({"/bin/sleep", "30"});
  ASSERT_TRUE(child);
  // There is no retry loop here, so a fixed pause gives the child time to get from fork to running
  // /bin/sleep.
  usleep(50'000);
  EXPECT_EQ(signatures->checkRunning(child->pid(), {identifier, team}), Status::notSigned);
  child->stop();
}

}  // namespace
}  // namespace tessavue::platform
