// The meeting page in its states (no phone, a phone without a meeting, each device on, the
// components missing, the camera that could not start, the camera's manage disclosure) and the
// microphone guide, with and without its error.

#include <filesystem>

#include "tests/interface/meeting_window.hpp"
#include "tests/interface/screenshot_scenes.hpp"

namespace tessavue::testing {
namespace {

const Uuid phone = *Uuid::parse("11111111-2222-4333-8444-555555555555");
// Tall enough for the whole page.
const QSize pageSize{1100, 1240};

// The guide's services: a component that passes or fails the check, and a file manager that
// does nothing, so a scene never opens a real window.
struct InertFiles final : DesktopFiles {
  void showItem(const std::filesystem::path&) override {}
  bool openFolder(const std::filesystem::path&) override { return true; }
};

void useGuideServices(bool verifies) {
  MicrophoneSetupServices services;
  services.componentPath = [] {
    return std::filesystem::path("/opt/tessavue/TessavueMicrophone.driver");
  };
  services.verify = [verifies](const std::string&) -> std::optional<std::string> {
    if (verifies) return std::nullopt;
    return "not signed";
  };
  services.files = std::make_shared<InertFiles>();
  services.installationFolder = [] { return std::filesystem::temp_directory_path(); };
  MeetingBridge::shared().setMicrophoneSetup(std::move(services));
}

// A meeting on fakes with the components as given, then the meeting section.
AttachedMeeting& meetingPage(WindowHarness& w, bool connected, bool cameraAvailable = true,
                             bool microphoneAvailable = true,
                             const std::string& status =
                                 "Ready: choose Quenby Arc Camera and Quenby Arc Microphone in "
                                 "Zoom.") {
  w.host.hostReady();
  if (connected) w.host.connect(phone, "Ada’s Vela");
  AttachedMeeting& meeting = attachMeeting(w);
  meeting.rig.devices->cameraAvailable = cameraAvailable;
  meeting.rig.devices->microphoneAvailable = microphoneAvailable;
  meeting.rig.devices->status = status;
  w.viewState().setSection(QStringLiteral("meeting"));
  meeting.settle();
  return meeting;
}

const SceneRegistration noPhone({"meeting-no-phone", {}, pageSize, [](WindowHarness& w) {
                                   meetingPage(w, false);
                                 }});

const SceneRegistration phoneIdle({"meeting-phone-idle", {}, pageSize, [](WindowHarness& w) {
                                     meetingPage(w, true).request({});
                                   }});

const SceneRegistration camera({"meeting-camera-on", {}, pageSize, [](WindowHarness& w) {
                                  meetingPage(w, true).request({.camera = true});
                                }});

const SceneRegistration microphone({"meeting-microphone-on", {}, pageSize, [](WindowHarness& w) {
                                      meetingPage(w, true).request({.microphone = true});
                                    }});

const SceneRegistration sound({"meeting-sound-on", {}, pageSize, [](WindowHarness& w) {
                                 meetingPage(w, true).request({.sound = true});
                               }});

// The component could not start: its own reason stays on the page.
const SceneRegistration cameraFailed(
    {"meeting-camera-failed", {}, pageSize, [](WindowHarness& w) {
       meetingPage(w, true, false, true,
                   "Camera activation failed: start-up failed: create the sink socket: "
                   "/run/user/1000/tessavue-camera is not a folder private to this user.");
     }});

const SceneRegistration missing(
    {"meeting-components-missing", {}, pageSize, [](WindowHarness& w) {
       meetingPage(w, true, false, false,
                   "Install the Quenby Arc camera and microphone components to use them in Zoom.");
     }});

const SceneRegistration manage({"meeting-manage-camera", {}, pageSize, [](WindowHarness& w) {
                                  meetingPage(w, true);
                                  w.click(QStringLiteral("meeting.manageCamera"));
                                }});

const SceneRegistration guide({"meeting-guide", {}, pageSize, [](WindowHarness& w) {
                                 useGuideServices(true);
                                 meetingPage(w, true);
                                 w.click(QStringLiteral("meeting.setupMicrophone"));
                               }});

const SceneRegistration guideError(
    {"meeting-guide-error", {}, pageSize, [](WindowHarness& w) {
       useGuideServices(false);
       meetingPage(w, true, true, false,
                   "Camera ready. Install the Quenby Arc microphone component.");
       w.click(QStringLiteral("meeting.setupMicrophone"));
       w.click(QStringLiteral("microphoneSetup.showComponent"));
     }});

}  // namespace
}  // namespace tessavue::testing
