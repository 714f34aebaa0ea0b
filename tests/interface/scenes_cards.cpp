// The shared components and window cards side by side, with a phone connected and a live preview.

#include "tests/interface/screenshot_scenes.hpp"

namespace tessavue::testing {
namespace {

// Two scenes draw the same gallery of components in a root window of its own, not in the
// application's main window. Registration happens during static initialisation; a scene's callback
// runs later, on a finished harness, and drives the fake host, the model and the preview source.
// Differences between the two pictures therefore come from the callbacks alone, through the
// bindings on root.model and the state published to the preview. Both callbacks end by settling,
// so the window has caught up with them.
const Uuid phone = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// The harness puts the QtQuick and Tessavue.Interface imports in front of this text, so only the
// layouts import is written here. The root has to be a Window that accepts model, because the
// harness passes that property and rejects any other kind of root.
const char* gallery = R"(
import QtQuick.Layouts
Window {
  id: root
  required property HostBridge model
  color: HostTheme.canvas
  ColumnLayout {
    x: 28; y: 28
    width: 760
    spacing: 24
    HostPageHeading {
      title: "Overview"
      subtitle: "Cards and components of the window."
      HostButton { kind: "prominent"; text: "Start hosting" }
      HostButton { text: "Disconnect" }
    }
    HostNotice {
      title: "Attention needed"
      message: "The remembered phones could not be read."
      symbol: "exclamationmark.triangle"
      HostButton { small: true; text: "Allow saved device access" }
    }
    RowLayout {
      spacing: 24
      HostPanel {
        Layout.preferredWidth: 380
        Layout.alignment: Qt.AlignTop
        HostCapturePreview {
          Layout.margins: 16
          model: root.model
          sharingEnabled: root.model.screenEnabled
          authorized: root.model.screenRecordingGranted
          inputAvailable: root.model.inputEnabled && root.model.accessibilityGranted
        }
      }
      HostPanel {
        Layout.preferredWidth: 356
        Layout.alignment: Qt.AlignTop
        HostSectionTitle { Layout.margins: 16; title: "Session access"; detail: "What the phone may do now." }
        HostAccessRow {
          title: "Screen sharing"; detail: "Show your main display on your phone."; symbol: "display"
          checked: root.model.screenEnabled
        }
        HostAccessRow {
          title: "Pointer & keyboard"; detail: "Allow clicks, scrolling, and typing."; symbol: "cursorarrow"
          authorized: false
        }
        RowLayout {
          Layout.margins: 16
          spacing: 8
          HostBadge { text: "Allowed" }
          HostBadge { text: "Off on phone"; active: false }
          HostRowIcon { symbol: "iphone" }
          HostBrandMark {}
          HostBrandMark { size: 64 }
        }
      }
    }
    HostHint {
      text: "Keep both devices on the same local network. Pair once and approve on your computer; remembered phones can reconnect without another code."
      symbol: "wifi"
    }
  }
}
)";

// The 760 wide column starts at x 28, so a width of 820 leaves 32 free on the right.
const SceneRegistration cards({"cards",
                               {},
                               {820, 760},
                               [](WindowHarness& w) {
                                 w.host.connect(phone, "Ada’s Vela");
                                 w.preview().publish(testPattern(1280, 720), true);
                                 w.settle();
                               }},
                              gallery);

const SceneRegistration cardsPaused({"cards-paused",
                                     {},
                                     {820, 760},
                                     [](WindowHarness& w) {
                                       w.host.connect(phone, "Ada’s Vela");
                                       // Reaches the preview and the first access row, which bind
                                       // to screenEnabled; the second row has fixed values and
                                       // stays the same.
                                       w.model().setScreenEnabled(false);
                                       // No image, not running and an error text, all delivered in
                                       // one change notification.
                                       w.preview().publish(nullptr, false,
                                                           std::string("The display went away."));
                                       w.settle();
                                     }},
                                    gallery);

}  // namespace
}  // namespace tessavue::testing
