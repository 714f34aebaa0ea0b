// The meeting page and the microphone guide in the offscreen window, against the host model on
// fake services and a meeting coordinator on fake devices.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/interface/meeting_window.hpp"

namespace tessavue::testing {
namespace {

// Dereferenced without a check, so the text must stay a well-formed UUID.
const Uuid phone = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// Writes to the same log as the fake verifier, so a single list shows whether a check came before
// a reveal.
struct FakeFiles final : DesktopFiles {
  void showItem(const std::filesystem::path& item) override {
    log.push_back("show " + item.string());
  }
  bool openFolder(const std::filesystem::path& folder) override {
    log.push_back("open " + folder.string());
    return true;
  }
  std::vector<std::string>& log;
  // In log(log) the outer name is the member and the inner one the parameter. The member is a
  // reference, so the caller's vector has to outlive this object.
  explicit FakeFiles(std::vector<std::string>& log) : log(log) {}
};

class MeetingPageTest : public ::testing::Test {
 protected:
  // The body runs after the members below are built, so the window and its coordinator already
  // exist when the services reach the shared bridge.
  MeetingPageTest() {
    MicrophoneSetupServices services;
    services.componentPath = [] {
      // Nothing has to exist at this path, because the fake verifier only records it and answers
      // with verdict.
      return std::filesystem::path("/opt/tessavue/") / microphoneComponentName;
    };
    services.verify = [this](const std::string& path) {
      log.push_back("verify " + path);
      return verdict;
    };
    services.files = std::make_shared<FakeFiles>(log);
    services.installationFolder = [] { return std::filesystem::temp_directory_path(); };
    MeetingBridge::shared().setMicrophoneSetup(std::move(services));
  }
  // The bridge is shared beyond this fixture, while the services installed above use its log and
  // verdict. They are replaced here because a destructor's body runs before the members are
  // destroyed.
  ~MeetingPageTest() override { MeetingBridge::shared().setMicrophoneSetup({}); }

  // Coming on screen triggers one refresh of the devices, so a test that wants the first view to
  // reflect changed fake devices must change them before calling this.
  void showPage() {
    window.viewState().setSection(QStringLiteral("meeting"));
    window.settle();
  }
  // Each comparison adds 1 or 0. The list of calls keeps growing, so the tests compare this count
  // with one taken earlier, not with a fixed number.
  int refreshes() const {
    int count = 0;
    for (const auto& call : meeting.rig.devices->calls) count += call == "refresh";
    return count;
  }
  int activations() const {
    int count = 0;
    for (const auto& call : meeting.rig.devices->calls) count += call == "activate";
    return count;
  }

  // Tall enough that the whole page is on screen without scrolling.
  static WindowOptions tallWindow() {
    WindowOptions options;
    options.size = QSize(1100, 1500);
    return options;
  }

  // The order of these members matters: log and verdict come before window so that they outlive
  // it, and window comes before meeting, which is attached to it.
  std::vector<std::string> log;
  std::optional<std::string> verdict;
  WindowHarness window{tallWindow()};
  AttachedMeeting& meeting = attachMeeting(window);
};

TEST_F(MeetingPageTest, WithoutAPhoneEveryDeviceIsOffWhateverTheCoordinatorReports) {
  showPage();
  meeting.request({.sound = false, .microphone = false, .camera = true});
  // Guards the point of the test: if the coordinator had not really turned the camera on, the
  // expectations below would hold for the wrong reason.
  ASSERT_TRUE(meeting.coordinator->cameraEnabled());

  EXPECT_EQ(window.text("meetingStatusTitle"), "Connect your phone to begin.");
  EXPECT_EQ(window.text("meetingBadge"), "Not connected");
  EXPECT_FALSE(window.item("meetingBadge")->property("active").toBool());
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(window.text(QStringLiteral("meetingRowStatus%1").arg(row)), "Not connected");
    EXPECT_FALSE(window.shown(QStringLiteral("meetingRowCheck%1").arg(row)));
  }
}

// After the request the page is neither shown again nor refreshed by a click, so the new texts
// prove that it follows the coordinator by itself.
TEST_F(MeetingPageTest, ThePhonesChoiceShowsInTheBadgeAndTheRows) {
  window.host.connect(phone, "Ada’s Vela");
  showPage();
  EXPECT_EQ(window.text("meetingStatusTitle"), "Start from your phone.");
  EXPECT_EQ(window.text("meetingBadge"), "Phone controls");
  EXPECT_EQ(window.text("meetingRowStatus0"), "Off on phone");

  meeting.request({.sound = true, .microphone = false, .camera = false});
  EXPECT_EQ(window.text("meetingStatusTitle"), "Meeting controls are enabled.");
  EXPECT_EQ(window.text("meetingBadge"), "Enabled");
  EXPECT_TRUE(window.item("meetingBadge")->property("active").toBool());
  EXPECT_FALSE(window.shown("meetingRowCheck0"));
  EXPECT_FALSE(window.shown("meetingRowCheck1"));
  EXPECT_TRUE(window.shown("meetingRowCheck2"));
  EXPECT_EQ(window.text("meetingRowStatus2"), "On from phone");
  // The coordinator's text shows as the meeting-status hint.
  EXPECT_TRUE(window.shown("meetingMessageHint"));
  // Compared with the coordinator's own message instead of a fixed text, so its wording can change
  // without touching this test.
  EXPECT_EQ(window.text("meetingMessageHintText"),
            QString::fromUtf8(meeting.coordinator->message().c_str()));
}

TEST_F(MeetingPageTest, ComingOnScreenAndRefreshLookForTheComponents) {
  const int before = refreshes();
  showPage();
  EXPECT_EQ(refreshes(), before + 1);
  window.click("meeting.refresh");
  EXPECT_EQ(refreshes(), before + 2);
  // Coming back to the section is coming on screen again.
  window.viewState().setSection(QStringLiteral("overview"));
  window.settle();
  // Leaving the section must not refresh; the next refresh belongs to the return, which brings the
  // total to before + 3.
  EXPECT_EQ(refreshes(), before + 2);
  showPage();
  EXPECT_EQ(refreshes(), before + 3);
}

TEST_F(MeetingPageTest, AMissingCameraIsEnabledAndAnInstalledOneUpdatedThroughTheCoordinator) {
  // Set before the page is shown, so that the refresh on coming on screen already finds both
  // components missing.
  meeting.rig.devices->cameraAvailable = false;
  meeting.rig.devices->microphoneAvailable = false;
  meeting.rig.devices->status = "";
  showPage();
  EXPECT_EQ(window.text("meetingCameraCardAvailability"), "Setup needed");
  EXPECT_TRUE(window.shown("meeting.enableCamera"));
  EXPECT_FALSE(window.shown("meeting.manageCamera"));
  EXPECT_EQ(window.text("meeting.setupMicrophone"), "Set up microphone…");
  EXPECT_FALSE(window.shown("meetingDeviceStatusHint"));

  // Activation installs the camera; the refresh after it shows the card ready.
  meeting.rig.devices->cameraAvailable = true;
  window.click("meeting.enableCamera");
  EXPECT_EQ(activations(), 1);
  EXPECT_EQ(window.text("meetingCameraCardAvailability"), "Installed and ready");
  EXPECT_FALSE(window.shown("meeting.enableCamera"));
  EXPECT_TRUE(window.shown("meeting.manageCamera"));
  EXPECT_FALSE(window.shown("meeting.updateCamera"));

  // The first click opens the disclosure and reveals the update button, which was hidden until
  // now; a later click closes it again.
  window.click("meeting.manageCamera");
  ASSERT_TRUE(window.shown("meeting.updateCamera"));
  window.click("meeting.updateCamera");
  EXPECT_EQ(activations(), 2);
  // The disclosure keeps its state while the component goes and comes back.
  meeting.rig.devices->cameraAvailable = false;
  window.click("meeting.refresh");
  EXPECT_FALSE(window.shown("meeting.manageCamera"));
  meeting.rig.devices->cameraAvailable = true;
  window.click("meeting.refresh");
  // Nobody has clicked the disclosure since it was opened, so the button is back only because the
  // open state was kept. The next click therefore collapses it.
  EXPECT_TRUE(window.shown("meeting.updateCamera"));
  window.click("meeting.manageCamera");
  EXPECT_FALSE(window.shown("meeting.updateCamera"));
}

// Blankness decides only whether the hint appears: the shown text keeps its leading and trailing
// spaces, and a status of spaces and a line break hides the hint.
TEST_F(MeetingPageTest, TheComponentStatusShowsAsItsHint) {
  meeting.rig.devices->status = "  The camera component needs approval.  ";
  showPage();
  EXPECT_TRUE(window.shown("meetingDeviceStatusHint"));
  EXPECT_EQ(window.text("meetingDeviceStatusHintText"), "  The camera component needs approval.  ");
  meeting.rig.devices->status = " \n ";
  window.click("meeting.refresh");
  EXPECT_FALSE(window.shown("meetingDeviceStatusHint"));
}

TEST_F(MeetingPageTest, TheGuideVerifiesBeforeRevealingAndClosingItRefreshes) {
  showPage();
  EXPECT_EQ(window.text("meeting.setupMicrophone"), "Installation & removal…");
  window.click("meeting.setupMicrophone");
  ASSERT_TRUE(window.shown("microphoneSetup.showComponent"));
  EXPECT_FALSE(window.shown("microphoneSetup.error"));

  verdict = "signed by another team";
  window.click("microphoneSetup.showComponent");
  // The name is spelled out although the fixture uses microphoneComponentName, so a change of that
  // constant shows up here.
  const std::string component = "/opt/tessavue/TessavueMicrophone.driver";
  // Comparing the whole log, not just its last entry, proves that no "show" followed the failed
  // check.
  EXPECT_EQ(log, std::vector<std::string>{"verify " + component});
  ASSERT_TRUE(window.shown("microphoneSetup.error"));
  EXPECT_TRUE(window.text("microphoneSetup.error")
                  .startsWith("The included microphone could not be verified. Get a fresh "
                              "signed Quenby Arc desktop download or contact "));

  // An empty verdict means the component passes from now on.
  verdict.reset();
  window.click("microphoneSetup.showComponent");
  EXPECT_EQ(log.back(), "show " + component);
  // The log now reads verify, verify, show. The second verify proves that each click checks anew
  // and does not reuse the earlier answer.
  EXPECT_EQ(log[log.size() - 2], "verify " + component);
  EXPECT_FALSE(window.shown("microphoneSetup.error"));
  window.click("microphoneSetup.openFolder");
  EXPECT_EQ(log.back(), "open " + std::filesystem::temp_directory_path().string());

  // Taken just before closing, so that the difference counts only the refresh caused by closing
  // the guide.
  const int before = refreshes();
  window.click("microphoneSetup.done");
  EXPECT_FALSE(window.shown("microphoneSetup.showComponent"));
  EXPECT_EQ(refreshes(), before + 1);
}

// Escape has to have the same effect as the Done button. The verdict is still "missing" when the
// guide opens again, so the error is gone because of the reopening and not because a check
// succeeded.
TEST_F(MeetingPageTest, AGuideDismissedByEscapeRefreshesAndOpensAgainWithoutItsError) {
  showPage();
  window.click("meeting.setupMicrophone");
  verdict = "missing";
  window.click("microphoneSetup.showComponent");
  ASSERT_TRUE(window.shown("microphoneSetup.error"));

  const int before = refreshes();
  QTest::keyClick(&window.window(), Qt::Key_Escape);
  window.settle();
  EXPECT_FALSE(window.shown("microphoneSetup.showComponent"));
  EXPECT_EQ(refreshes(), before + 1);

  window.click("meeting.setupMicrophone");
  ASSERT_TRUE(window.shown("microphoneSetup.showComponent"));
  EXPECT_FALSE(window.shown("microphoneSetup.error"));
}

TEST_F(MeetingPageTest, LeavingTheSectionWithTheGuideOpenTakesTheGuideAway) {
  showPage();
  // Opened first so that the end of the test can tell a newly created page, whose disclosure is
  // collapsed, from the old one shown again.
  window.click("meeting.manageCamera");
  ASSERT_TRUE(window.shown("meeting.updateCamera"));
  window.click("meeting.setupMicrophone");
  ASSERT_TRUE(window.shown("microphoneSetup.showComponent"));
  window.viewState().setSection(QStringLiteral("settings"));
  window.settle();
  // The old page is deleted later, as the event loop would do it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  window.settle();
  EXPECT_FALSE(window.shown("microphoneSetup.showComponent"));
  // Coming back creates the page anew, with the guide closed and the disclosure collapsed.
  showPage();
  EXPECT_FALSE(window.shown("microphoneSetup.showComponent"));
  EXPECT_FALSE(window.shown("meeting.updateCamera"));
  EXPECT_TRUE(window.shown("meeting.setupMicrophone"));
}

// A plain test with its own window, because the fixture would attach a coordinator. The title
// still follows the connected phone, the components count as missing, and clicking refresh must
// leave both hints hidden.
TEST(MeetingPageDetached, WithoutACoordinatorThePageShowsNoMeetingAndNoWarning) {
  WindowHarness window;
  window.host.connect(phone, "Ada’s Vela");
  window.viewState().setSection(QStringLiteral("meeting"));
  window.settle();
  window.click("meeting.refresh");
  EXPECT_EQ(window.text("meetingStatusTitle"), "Start from your phone.");
  EXPECT_EQ(window.text("meetingCameraCardAvailability"), "Setup needed");
  EXPECT_FALSE(window.shown("meetingMessageHint"));
  EXPECT_FALSE(window.shown("meetingDeviceStatusHint"));
}

TEST(MeetingPageLayout, CardsStandSideBySideOnlyWhenTheirSingleLineWidthsFit) {
  for (const int width : {640, 1100, 1600}) {
    SCOPED_TRACE(width);
    WindowOptions options;
    options.size = QSize(width, 780);
    WindowHarness window(std::move(options));
    window.viewState().setSection(QStringLiteral("meeting"));
    window.settle();
    QQuickItem* camera = window.item("meetingCameraCard");
    QQuickItem* microphone = window.item("meetingMicrophoneCard");
    QQuickItem* view = window.item("meetingView");
    // The view stops growing at 780 however wide the window is, so even the 1600 window may have
    // to stack the cards.
    EXPECT_LE(view->width(), 780);
    const double ideal = camera->property("idealWidth").toDouble() +
                         microphone->property("idealWidth").toDouble() + 14;
    // The longest detail alone is far wider than a wrapped card.
    EXPECT_GT(camera->property("idealWidth").toDouble(), 400);
    const int columns = window.item("meetingCards")->property("columns").toInt();
    // The expected count is worked out from the widths the cards report, as text widths vary with
    // the font. In a view of 780, ideal widths of 420 and 340 make 774 and give two columns, while
    // 420 and 380 make 814 and give one.
    EXPECT_EQ(columns, ideal <= view->width() ? 2 : 1);
    EXPECT_GE(camera->width(), 240);
    EXPECT_GE(microphone->width(), 240);
    // Stacked cards must use the full width, with the camera above the microphone.
    if (columns == 1) {
      EXPECT_EQ(camera->width(), view->width());
      EXPECT_LT(camera->y(), microphone->y());
    }
  }
}

}  // namespace
}  // namespace tessavue::testing
