/*
 * Checks the meeting page's text rules and the microphone guide's model without a window. The page
 * tests turn a few flags into an input, pass it through meetingPageContent and compare the
 * returned texts, sharing no state. The path tests lay out real files in a temporary folder, since
 * the results depend on what exists on disk. The guide tests share a fixture whose fake services
 * read its members when called, so a test sets a verdict or swaps a service, then makes a model
 * and checks what was verified, shown or opened.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/interface/meeting_page_logic.hpp"
#include "app/interface/microphone_setup.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

// Only the named fields differ from an idle, disconnected state.
struct State {
  // Designated initialisers must name fields in declaration order, so moving one of these can stop
  // the cases below from compiling: {.connected = true, .cameraEnabled = true} needs connected to
  // come first.
  bool connected = false;
  bool cameraEnabled = false;
  bool microphoneEnabled = false;
  bool soundEnabled = false;
  bool cameraAvailable = false;
  bool microphoneAvailable = false;
};

// Fills MeetingPageInput by position, so the order here must match its fields: six flags in a row
// would swap places without a compile error. Both texts default to empty, for which the page shows
// neither hint.
MeetingPageInput input(State state, std::string message = {}, std::string deviceStatus = {}) {
  return {state.connected,    state.cameraEnabled,    state.microphoneEnabled,
          state.soundEnabled, state.cameraAvailable,  state.microphoneAvailable,
          std::move(message), std::move(deviceStatus)};
}

// The texts are views of string literals, which live as long as the program, so the cases can be
// copied into a vector without owning them.
struct StatusCase {
  const char* name;
  State state;
  std::string_view title;
  std::string_view badge;
  bool badgeActive;
  // Compared by index with content.rows, so this must stay in the order of the page's rows.
  std::array<std::string_view, 3> statuses;  // camera, microphone, sound
};

// The connection outranks the device flags: in the first case the camera is enabled, yet every row
// must read "Not connected". Once connected, one enabled device is enough for the active "Enabled"
// badge, as the case with only the sound shows.
TEST(MeetingPageLogic, StatusPanelAndRowsFollowTheConnectionAndThePhonesChoice) {
  const std::vector<StatusCase> cases = {
      {"not connected though the coordinator still reports the camera",
       {.connected = false, .cameraEnabled = true},
       "Connect your phone to begin.",
       "Not connected",
       false,
       {"Not connected", "Not connected", "Not connected"}},
      {"connected with nothing on",
       {.connected = true},
       "Start from your phone.",
       "Phone controls",
       false,
       {"Off on phone", "Off on phone", "Off on phone"}},
      {"connected with only the sound on",
       {.connected = true, .soundEnabled = true},
       "Meeting controls are enabled.",
       "Enabled",
       true,
       {"Off on phone", "Off on phone", "On from phone"}},
      {"connected with the camera and microphone on",
       {.connected = true, .cameraEnabled = true, .microphoneEnabled = true},
       "Meeting controls are enabled.",
       "Enabled",
       true,
       {"On from phone", "On from phone", "Off on phone"}},
  };
  for (const auto& test : cases) {
    // Puts the case's name into a failure message, which would otherwise give only the differing
    // values and the row number.
    SCOPED_TRACE(test.name);
    const MeetingPageContent content = meetingPageContent(input(test.state));
    EXPECT_EQ(content.statusTitle, test.title);
    EXPECT_EQ(content.badge, test.badge);
    EXPECT_EQ(content.badgeActive, test.badgeActive);
    for (std::size_t row = 0; row < 3; ++row) {
      EXPECT_EQ(content.rows[row].status, test.statuses[row]) << row;
      // The expected flag is derived from the expected text: "On from phone" means on, while "Off
      // on phone" and "Not connected" both mean off.
      EXPECT_EQ(content.rows[row].on, test.statuses[row] == "On from phone") << row;
    }
  }
}

// The wording is pinned exactly, line break included, so a changed text in the page logic has to
// be changed here as well.
TEST(MeetingPageLogic, StatusDetailsAndRowsAreTheFixedTexts) {
  EXPECT_EQ(meetingPageContent(input({.connected = true})).statusDetail,
            "Open Quenby Arc → Controls → Meeting on your phone.\nTurn on the camera, "
            "microphone, or computer sound there.");
  EXPECT_EQ(meetingPageContent(input({.connected = false})).statusDetail,
            "Open Quenby Arc on your phone and connect to this computer. Then choose Controls → "
            "Meeting on your phone.");
  const auto rows = meetingPageContent(input({})).rows;
  EXPECT_EQ(rows[0].symbol, "video");
  EXPECT_EQ(rows[0].title, "Phone camera");
  EXPECT_EQ(rows[1].symbol, "mic");
  EXPECT_EQ(rows[1].detail, "Choose Quenby Arc Microphone in your meeting app.");
  EXPECT_EQ(rows[2].symbol, "speaker.wave.2");
  EXPECT_EQ(rows[2].title, "Computer sound on phone");
}

// Both hints receive the same text in each case, so one table holds the message and the device
// status to the same rule. Blanks around real words do not hide a hint.
TEST(MeetingPageLogic, HintsShowOnlyTextBeyondWhiteSpace) {
  const struct {
    std::string text;
    bool shown;
  } cases[] = {
      {"", false},
      {" \n\t \r\n", false},
      {"\u00a0\u2028\u3000", false},  // Unicode spaces and line separators count as blank
      {"  Meeting mode is active.  ", true},
      {"\xff", true},  // broken UTF-8 is not mistaken for blank
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    const auto content = meetingPageContent(input({}, test.text, test.text));
    EXPECT_EQ(content.showsMessage, test.shown);
    EXPECT_EQ(content.showsDeviceStatus, test.shown);
  }
}

// The first two inputs switch both flags together and so could not reveal a card that reads the
// other card's flag; the mixed input at the end can.
TEST(MeetingPageLogic, ComponentCardsFollowAvailability) {
  const auto missing =
      meetingPageContent(input({.cameraAvailable = false, .microphoneAvailable = false}));
  EXPECT_EQ(missing.camera.availability, "Setup needed");
  EXPECT_EQ(missing.camera.availabilitySymbol, "exclamationmark.circle");
  EXPECT_EQ(missing.camera.detail,
            "Enable the camera component on this computer before using your phone’s camera in a "
            "meeting app.");
  EXPECT_EQ(
      missing.microphone.detail,
      "Install the signed component included with this desktop app. The setup guide opens the "
      "right folders for you.");
  EXPECT_EQ(missing.microphoneButton, "Set up microphone…");

  const auto ready =
      meetingPageContent(input({.cameraAvailable = true, .microphoneAvailable = true}));
  EXPECT_EQ(ready.camera.availability, "Installed and ready");
  EXPECT_EQ(ready.camera.availabilitySymbol, "checkmark.circle");
  EXPECT_EQ(ready.camera.detail,
            "Ready means installed. The camera only streams after you turn it on from your "
            "phone.");
  EXPECT_EQ(ready.microphone.detail,
            "Select this microphone in Zoom or another meeting app to use audio from your "
            "phone.");
  EXPECT_EQ(ready.microphoneButton, "Installation & removal…");
  EXPECT_EQ(ready.camera.title, "Quenby Arc Camera");
  EXPECT_EQ(ready.microphone.title, "Quenby Arc Microphone");

  // Each card follows its own flag.
  const auto mixed =
      meetingPageContent(input({.cameraAvailable = true, .microphoneAvailable = false}));
  EXPECT_TRUE(mixed.camera.available);
  EXPECT_FALSE(mixed.microphone.available);
}

// MARK: The microphone component's place

void touch(const std::filesystem::path& path) {
  // An output stream creates no folders, so the parents are made first. The stream is a temporary,
  // so the file is closed by the end of its statement and can be looked up straight away.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "component";
}

// The steps build on each other. The copy in the build folder must be tried before the one next to
// the program exists, because the latter wins as soon as it is there and would hide the fallback.
TEST(MicrophoneComponentPath, NextToTheProgramFirstThenTheBuildTreeForAProgramInsideIt) {
  testing::TemporaryFolder root;
  const std::filesystem::path build = std::filesystem::path(root.path()) / "build";
  const std::filesystem::path program = build / "app";
  const std::filesystem::path installed = std::filesystem::path(root.path()) / "usr" / "bin";
  std::filesystem::create_directories(program);
  std::filesystem::create_directories(installed);

  // Nowhere: the place next to the program, which the check then reports missing.
  EXPECT_EQ(microphoneComponentPath(program, build), program / microphoneComponentName);

  touch(build / microphoneComponentName);
  // The program sits in build/app and has no copy of its own yet, so the search falls back to the
  // one directly in build.
  EXPECT_EQ(microphoneComponentPath(program, build), build / microphoneComponentName);
  // An installed program never takes the build's copy.
  EXPECT_EQ(microphoneComponentPath(installed, build), installed / microphoneComponentName);
  // The build folder's own top counts as inside it.
  EXPECT_EQ(microphoneComponentPath(build, build), build / microphoneComponentName);

  touch(program / microphoneComponentName);
  EXPECT_EQ(microphoneComponentPath(program, build), program / microphoneComponentName);
}

// MARK: The guide's model

struct FakeFiles final : DesktopFiles {
  // The requests are recorded instead of reaching a file manager. A folder request is recorded
  // even when opens is false, so a test can play a desktop that refuses and still see what was
  // asked.
  void showItem(const std::filesystem::path& item) override { shown.push_back(item); }
  bool openFolder(const std::filesystem::path& folder) override {
    opened.push_back(folder);
    return opens;
  }
  std::vector<std::filesystem::path> shown;
  std::vector<std::filesystem::path> opened;
  bool opens = true;
};

class MicrophoneSetupTest : public ::testing::Test {
 protected:
  // The callbacks capture this and read component, verdict and folder at each call, so a test may
  // change those at any time. The models are locals of the test bodies and therefore end before
  // the fixture does.
  MicrophoneSetupTest() {
    services.componentPath = [this] { return component; };
    // A returned text is the reason for a failure and an empty optional means the component
    // passed. Recording the path proves that the check ran, and on what.
    services.verify = [this](const std::string& path) {
      checked.push_back(path);
      return verdict;
    };
    services.files = files;
    services.installationFolder = [this] { return folder; };
  }
  // Made on request, not in the constructor, so that a test can first replace a service such as
  // verify or itemToReveal. The address has to match the one in verificationError.
  MicrophoneSetupModel model() { return MicrophoneSetupModel(services, "help@example.org"); }

  // Must stay ahead of component and folder, whose initialisers use its path: members are
  // initialised in declaration order.
  testing::TemporaryFolder root;
  std::filesystem::path component = std::filesystem::path(root.path()) / microphoneComponentName;
  // Left uncreated, so that a test can tell whether the model makes it.
  std::filesystem::path folder =
      std::filesystem::path(root.path()) / "config" / "pipewire" / "pipewire.conf.d";
  std::optional<std::string> verdict;
  std::vector<std::string> checked;
  std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>();
  MicrophoneSetupServices services;
};

const QString verificationError = QStringLiteral(
    "The included microphone could not be verified. Get a fresh signed Quenby Arc desktop "
    "download or contact help@example.org.");
QString folderError(const std::filesystem::path& folder) {
  return QStringLiteral("Couldn’t open the folder. In your file manager, go to ") +
         QString::fromStdString(folder.string()) + QStringLiteral(".");
}

TEST_F(MicrophoneSetupTest, AComponentThatFailsVerificationIsNeverRevealed) {
  verdict = "not signed by this team";
  auto setup = model();
  setup.showComponent();
  EXPECT_EQ(checked, std::vector<std::string>{component.string()});
  EXPECT_TRUE(files->shown.empty());
  EXPECT_TRUE(setup.hasSetupError());
  // The verifier's own reason is not shown.
  EXPECT_EQ(setup.setupError(), verificationError);
}

// A missing verifier counts as a failed check, not as nothing to check, and gives the same error
// as a rejected component.
TEST_F(MicrophoneSetupTest, WithoutAVerifierNothingIsRevealed) {
  services.verify = nullptr;
  auto setup = model();
  setup.showComponent();
  EXPECT_TRUE(files->shown.empty());
  EXPECT_EQ(setup.setupError(), verificationError);
}

TEST_F(MicrophoneSetupTest, AVerifiedComponentClearsAFolderErrorAndIsShownSelected) {
  // Makes the opening fail, which leaves an error for the later showComponent to clear.
  files->opens = false;
  auto setup = model();
  setup.openInstallationFolder();
  EXPECT_EQ(setup.setupError(), folderError(folder));
  setup.showComponent();
  EXPECT_FALSE(setup.hasSetupError());
  EXPECT_EQ(files->shown, std::vector<std::filesystem::path>{component});
}

// The counterpart of the test before it: a successful check clears a folder error, but a
// successful opening leaves a verification error standing, since the component is still
// unverified.
TEST_F(MicrophoneSetupTest, OpeningTheFolderCreatesItAndKeepsAVerificationError) {
  verdict = "missing";
  auto setup = model();
  setup.showComponent();
  setup.openInstallationFolder();
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(files->opened, std::vector<std::filesystem::path>{folder});
  EXPECT_EQ(setup.setupError(), verificationError);
}

// With a file named config in the way, config/pipewire/pipewire.conf.d cannot be created. The
// desktop must then not be asked to open it, and the user reads the same error as for a refused
// opening.
TEST_F(MicrophoneSetupTest, AFolderThatCannotBeMadeIsAFailedOpening) {
  touch(std::filesystem::path(root.path()) / "config");  // a file where a folder must go
  auto setup = model();
  setup.openInstallationFolder();
  EXPECT_TRUE(files->opened.empty());
  EXPECT_EQ(setup.setupError(), folderError(folder));
}

// The verifier still gets the whole component; itemToReveal only chooses which path inside it is
// shown afterwards.
TEST_F(MicrophoneSetupTest, TheVerifiedComponentIsShownWithTheRunningServersFileSelected) {
  services.itemToReveal = [](const std::filesystem::path& inside) {
    return inside / "pipewire" / "tessavue-microphone.conf";
  };
  auto setup = model();
  setup.showComponent();
  EXPECT_EQ(checked, std::vector<std::string>{component.string()});
  EXPECT_EQ(files->shown, std::vector<std::filesystem::path>{component / "pipewire" /
                                                             "tessavue-microphone.conf"});
}

TEST(MicrophoneComponentFile, IsTheFileTheServerReadsWhereTheComponentHasIt) {
  testing::TemporaryFolder root;
  const std::filesystem::path component = std::filesystem::path(root.path()) / "C.driver";
  // Has to run before the files below are made: with nothing inside the component, the component
  // itself is the answer.
  EXPECT_EQ(microphoneComponentFile(component, SoundServer::pipewire), component);
  std::filesystem::create_directories(component / "pipewire");
  std::filesystem::create_directories(component / "pulse");
  touch(component / "pipewire" / "tessavue-microphone.conf");
  touch(component / "pulse" / "tessavue-microphone.pa");
  struct Case {
    SoundServer server;
    std::filesystem::path expected;
  };
  // Without a running sound server the PipeWire file is chosen, the same as for PipeWire itself.
  for (const Case& c :
       {Case{SoundServer::pipewire, component / "pipewire" / "tessavue-microphone.conf"},
        Case{SoundServer::none, component / "pipewire" / "tessavue-microphone.conf"},
        Case{SoundServer::pulseaudio, component / "pulse" / "tessavue-microphone.pa"}}) {
    EXPECT_EQ(microphoneComponentFile(component, c.server), c.expected);
  }
}

}  // namespace
}  // namespace tessavue
