// The window's main states: idle, a pairing in progress, and a phone connected with a preview.

#include <QTest>

#include "tests/interface/screenshot_scenes.hpp"

namespace tessavue::testing {
namespace {

// Parsed during static initialisation, before main runs, and dereferenced at once, so the text
// must stay a valid UUID.
const Uuid phone = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// Constructing this object only stores the scene. The lambda runs later, once for the light and
// once for the dark picture, each time on a new WindowHarness, so it must set up everything it
// needs itself.
const SceneRegistration idle({"idle", {}, {1100, 780}, [](WindowHarness& w) {
                                w.host.hostReady();
                                w.host.host().callbacks.onTrustedDevicesChanged(
                                    {rememberedPhone("Ada’s Vela", 1)});
                                w.settle();
                              }});

// The idle window closed and opened again on the same model, as the tray and a second launch
// open it: it must be drawn exactly as the first window was.
const SceneRegistration reopened({"reopened", {}, {1100, 780}, [](WindowHarness& w) {
                                    w.host.hostReady();
                                    w.host.host().callbacks.onTrustedDevicesChanged(
                                        {rememberedPhone("Ada’s Vela", 1)});
                                    w.settle();
                                    w.reopen();
                                  }});

// Keyboard focus, as Tab leaves it, on the screen-sharing switch of the idle overview.
const SceneRegistration keyboardFocus({"keyboard-focus", {}, {1100, 780}, [](WindowHarness& w) {
                                         w.host.hostReady();
                                         w.window().requestActivate();
                                         w.settle();
                                         for (int press = 0; press < 8; ++press) {
                                           QTest::keyClick(&w.window(), Qt::Key_Tab);
                                         }
                                         w.settle();
                                       }});

// The hosting menu opened from the keyboard, its first item chosen with the arrow keys.
const SceneRegistration keyboardMenu(
    {"keyboard-menu", {}, {1100, 780}, [](WindowHarness& w) {
       w.host.hostReady();
       w.window().requestActivate();
       w.settle();
       w.item(QStringLiteral("hostingMenuButton"))->forceActiveFocus(Qt::TabFocusReason);
       QTest::keyClick(&w.window(), Qt::Key_Return);
       w.settle();
       QTest::keyClick(&w.window(), Qt::Key_Down);
       w.settle();
     }});

const SceneRegistration pairing({"pairing", {}, {1100, 780}, [](WindowHarness& w) {
                                   w.host.hostReady();
                                   w.host.pairing(phone, "Ada’s Vela", true);
                                   w.viewState().setSection(QStringLiteral("settings"));
                                   w.settle();
                                 }});

const SceneRegistration connected({"connected", {}, {1100, 780}, [](WindowHarness& w) {
                                     w.host.connect(phone, "Ada’s Vela");
                                     // publish() stores the picture and the running flag before it
                                     // calls the change handler, so whoever handles the change
                                     // reads the new 1280 by 720 image.
                                     w.preview().publish(testPattern(1280, 720), true);
                                     w.settle();
                                   }});

// The trust error, the access request and the pairing are all raised in one run, so the picture
// shows the window after all three.
const SceneRegistration notices({"notices", {}, {1100, 780}, [](WindowHarness& w) {
                                   w.host.hostReady();
                                   w.host.host().callbacks.onTrustError(
                                       "The remembered phones could not be read.");
                                   w.host.services->onAccessRequired();
                                   w.host.pairing(phone, "Ada’s Vela", false);
                                   w.viewState().setSection(QStringLiteral("meeting"));
                                   w.settle();
                                 }});

}  // namespace
}  // namespace tessavue::testing
