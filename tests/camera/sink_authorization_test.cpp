#include "camera-extension/sink_authorization.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/log.hpp"
#include "tests/camera/camera_fakes.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue::camera {
namespace {

using platform::CodeRequirement;
using platform::CodeSignatureStatus;

// checkRunning is the answer that counts: a process id absent from statusOf is valid, so a test
// lists just the processes that must fail. The other three methods answer notSigned or nothing, so
// an admission resting on one of them would fail here.
class FakeSignatures final : public platform::CodeSignature {
 public:
  CodeSignatureStatus checkStatic(const std::string&, const CodeRequirement&) const override {
    return CodeSignatureStatus::notSigned;
  }
  CodeSignatureStatus checkRunning(pid_t pid, const CodeRequirement& requirement) const override {
    // Recorded before the status is looked up, so failed checks are listed too and an empty list
    // shows that a refusal came before any check.
    checked.push_back(requirement);
    const auto found = statusOf.find(pid);
    return found == statusOf.end() ? CodeSignatureStatus::valid : found->second;
  }
  CodeSignatureStatus signingInformation(const std::string&,
                                         platform::SigningInformation&) const override {
    return CodeSignatureStatus::notSigned;
  }
  std::optional<std::string> claimedIdentifier(pid_t) const override { return std::nullopt; }

  std::map<pid_t, CodeSignatureStatus> statusOf;
  mutable std::vector<CodeRequirement> checked;
};

class SinkAuthorizationTest : public ::testing::Test {
 protected:
  // The team is handed over as a callback, so assigning the team member changes what the next
  // authorize call sees.
  SinkAuthorizationTest()
      : device(TessavueCameraDevice::create({queue, clock, timers, source, sink})),
        authorization(
            signatures, [this] { return team; }, clock) {
    setLogSink([this](const LogRecord& record) { records.push_back(record); });
  }
  // The log sink holds a pointer to this fixture. It is removed in the destructor body, which runs
  // before records is destroyed.
  ~SinkAuthorizationTest() override { setLogSink(nullptr); }

  // Subsystem and category are checked on each captured record, whatever its level, so a stray
  // line fails the test even when the filter drops it.
  std::vector<std::string> lines(LogLevel level) const {
    std::vector<std::string> texts;
    for (const auto& record : records) {
      EXPECT_EQ(record.subsystem, "com.tessavue.mac.camera");
      EXPECT_EQ(record.category, "authorization");
      if (record.level == level) texts.push_back(record.text);
    }
    return texts;
  }

  // Declaration order matters: device is built from the five members above it, and authorization
  // from signatures, team and clock.
  ManualQueue queue;
  testing::FakeUptimeClock clock;
  testing::FakeTimerFactory timers;
  testing::RecordingSource source;
  testing::FakeSink sink;
  std::shared_ptr<TessavueCameraDevice> device;
  FakeSignatures signatures;
  std::optional<std::string> team = "ABCDE12345";
  SinkAuthorization authorization;
  std::vector<LogRecord> records;
};

// Process id, signing identifier and client ID, in that order. The two share the identifier, so
// process and client ID alone tell them apart.
const SinkClient application{100, "com.tessavue.mac", 1};
const SinkClient secondApplication{200, "com.tessavue.mac", 2};

TEST_F(SinkAuthorizationTest, RequirementNamesTheApplicationAndTheConfiguredTeam) {
  EXPECT_TRUE(authorization.authorize(*device, application));
  ASSERT_EQ(signatures.checked.size(), 1u);
  EXPECT_EQ(signatures.checked[0].identifier, "com.tessavue.mac");
  EXPECT_EQ(signatures.checked[0].team, "ABCDE12345");
  ASSERT_TRUE(device->sinkClient());
  EXPECT_EQ(device->sinkClient()->clientID, 1u);
  // A client whose metadata matches is admitted without a line at any level.
  EXPECT_TRUE(records.empty());
}

TEST_F(SinkAuthorizationTest, MissingOrMalformedTeamRefusesEveryClient) {
  // No team, lower-case letters, nine characters, eleven characters; the accepted ABCDE12345 has
  // ten.
  for (const std::optional<std::string>& configured :
       {std::optional<std::string>{}, std::optional<std::string>{"abcde12345"},
        std::optional<std::string>{"ABCDE1234"}, std::optional<std::string>{"ABCDE123456"}}) {
    team = configured;
    records.clear();
    EXPECT_FALSE(authorization.authorize(*device, application));
    EXPECT_EQ(lines(LogLevel::error),
              std::vector<std::string>{"Camera feed rejected: extension signing-team "
                                       "configuration is missing or invalid"});
  }
  // The team is judged before the signature: four refusals led to no checkRunning call.
  EXPECT_TRUE(signatures.checked.empty());
  EXPECT_FALSE(device->sinkClient());
  team = "ABCDE12345";  // read afresh: fixing the configuration admits the client
  EXPECT_TRUE(authorization.authorize(*device, application));
}

TEST_F(SinkAuthorizationTest, DifferingMetadataIsNotedAndTheRunningSignatureDecides) {
  signatures.statusOf[300] = CodeSignatureStatus::requirementFailed;
  signatures.statusOf[400] = CodeSignatureStatus::deletedExecutable;
  // Process 300 shows another identifier and fails its check, 400 shows none and fails, 500 shows
  // none and passes. Differing metadata costs a debug line in all three cases, but 500 is still
  // admitted.
  EXPECT_FALSE(authorization.authorize(*device, {300, "com.example.other", 3}));
  EXPECT_FALSE(authorization.authorize(*device, {400, std::nullopt, 4}));
  EXPECT_TRUE(authorization.authorize(*device, {500, std::nullopt, 5}));
  EXPECT_EQ(lines(LogLevel::debug),
            (std::vector<std::string>{
                "Camera feed signing metadata differs; validating the running host signature; "
                "pid=300, signingID=com.example.other",
                "Camera feed signing metadata differs; validating the running host signature; "
                "pid=400, signingID=<missing>",
                "Camera feed signing metadata differs; validating the running host signature; "
                "pid=500, signingID=<missing>"}));
  // The status is the numeric value of the outcome: requirementFailed prints as 8,
  // deletedExecutable as 10. The second is worded as a failed lookup, so renumbering or regrouping
  // the outcomes changes these texts.
  EXPECT_EQ(lines(LogLevel::error),
            (std::vector<std::string>{
                "Camera feed rejected: running host identity or team validation failed; "
                "pid=300, status=8",
                "Camera feed rejected: running host signature lookup failed; pid=400, "
                "status=10"}));
}

TEST_F(SinkAuthorizationTest, OneOwnerAtATime) {
  ASSERT_TRUE(authorization.authorize(*device, application));
  device->startStreaming(true);
  EXPECT_FALSE(authorization.authorize(*device, secondApplication));
  EXPECT_EQ(lines(LogLevel::error),
            std::vector<std::string>{"Camera feed rejected: another client owns the feed; "
                                     "requestedPID=200, activePID=100"});
  EXPECT_TRUE(authorization.authorize(*device, application));  // the owner asking again
  EXPECT_EQ(device->sinkClient()->clientID, 1u);
  // Ownership ends in two ways: stopping the stream releases client 1 here, and the disconnect
  // below releases client 2, which never started streaming.
  device->stopStreaming(true);
  EXPECT_TRUE(authorization.authorize(*device, secondApplication));
  EXPECT_EQ(device->sinkClient()->clientID, 2u);
  device->clientDisconnected(2);
  EXPECT_TRUE(authorization.authorize(*device, application));
}

TEST_F(SinkAuthorizationTest, RequestFromAnotherProcessThanTheConnectingOneIsRefused) {
  // Both processes run the signed application, yet the one that asked did not connect.
  SinkClient forwarded{300, "com.tessavue.mac", 3};
  // The fake would pass process 300, so the mismatch with 299 is what refuses the request, under
  // its own status 11. With both ids equal the same client gets in.
  forwarded.connectedPID = 299;
  EXPECT_FALSE(authorization.authorize(*device, forwarded));
  EXPECT_FALSE(device->sinkClient());
  EXPECT_EQ(lines(LogLevel::error),
            std::vector<std::string>{"Camera feed rejected: running host identity or team "
                                     "validation failed; pid=300, status=11"});
  forwarded.connectedPID = 300;
  EXPECT_TRUE(authorization.authorize(*device, forwarded));
}

TEST_F(SinkAuthorizationTest, RefusalLinesAreLimitedAndTheLeftOutCounted) {
  signatures.statusOf[300] = CodeSignatureStatus::notSigned;
  // Each refusal writes two lines: the differing metadata and the failed check.
  for (int attempt = 0; attempt < 100; ++attempt) {
    EXPECT_FALSE(authorization.authorize(*device, {300, std::nullopt, 3}));
    clock.now += 1'000'000;  // a hundred requests within a tenth of a second
  }
  // 100 refusals make 200 lines; the 195 reported as left out below mean that five were let
  // through.
  EXPECT_EQ(records.size(), static_cast<std::size_t>(authorizationLinesPerSecond));
  // A full second in nanoseconds, enough for lines to be written again.
  clock.now += 1'000'000'000;
  records.clear();
  EXPECT_FALSE(authorization.authorize(*device, {300, std::nullopt, 3}));
  // The count of left-out lines comes first, then the two lines of this refusal.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "Camera feed authorization: 195 lines left out");
  EXPECT_EQ(records[2].text,
            "Camera feed rejected: running host identity or team validation failed; pid=300, "
            "status=1");
}

TEST(TeamConfiguration, ReadsTheStringValueOfItsKey) {
  tessavue::testing::TemporaryFolder folder;
  const auto path = folder.path() + "/tessavue-camera.info.json";
  struct Case {
    const char* contents;
    std::optional<std::string> expected;
  };
  // Only an object with a string under the key gives a team. A number, another key, text that is
  // no JSON and an array merely holding the key's name all give nothing.
  for (const auto& [contents, expected] :
       {Case{R"({"TessavueTeamID": "ABCDE12345"})", "ABCDE12345"},
        Case{R"({"TessavueTeamID": 12345})", std::nullopt}, Case{R"({"Other": "x"})", std::nullopt},
        Case{"not json", std::nullopt}, Case{R"(["TessavueTeamID"])", std::nullopt}}) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // readTeamIdentifier opens it.
    std::ofstream(path, std::ios::trunc) << contents;
    EXPECT_EQ(readTeamIdentifier(path), expected) << contents;
  }
  EXPECT_EQ(readTeamIdentifier(folder.path() + "/missing.json"), std::nullopt);
}

}  // namespace
}  // namespace tessavue::camera
