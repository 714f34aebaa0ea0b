// Every page of the window in the states that change what it draws: the overview idle, pairing
// and connected (wide and compact), the devices page with and without remembered phones and an
// address, the settings page with the startup offer and missing permissions, the quick guide and
// both sheets.

#include "tests/interface/page_fixtures.hpp"
#include "tests/interface/screenshot_scenes.hpp"

namespace tessavue::testing {
namespace {

// Registers a screenshot scene for each page state, made of a name, an optional change to the fake
// services, a window size and a function that brings the harness into that state. The functions go
// through the fakes, the model and the view state directly, without mouse clicks. Each one ends
// with settle(), either itself or through show(), so that the bindings have caught up with the
// last change.
const Uuid& phone = pagesPhone;

// Detail column 903 wide (wide overview) and 663 wide (compact).
constexpr QSize wide{1100, 780};
// The overview changes its layout at a detail width of 720, so this size is 57 below the limit and
// the wide one 183 above it.
constexpr QSize compact{860, 780};
// As wide as the wide size but 400 higher, for pages with more content.
constexpr QSize tall{1100, 1180};

// Hands over all three phones in one report. The numbers keep their identifiers apart.
void rememberThree(WindowHarness& w) {
  w.host.host().callbacks.onTrustedDevicesChanged({rememberedPhone("Ada’s Vela", 1),
                                                   rememberedPhone("Kitchen tablet", 2),
                                                   rememberedPhone("Grace’s Vela", 3)});
  w.settle();
}

// Used as the configure step, so it works on the services and not on a finished window.
void noPermissions(FakeServices& services) { services.fakePermissions.grant(false, false); }
void noAddress(FakeServices& services) { services.interfaces = std::nullopt; }

void show(WindowHarness& w, const char* section) {
  w.viewState().setSection(QString::fromLatin1(section));
  w.settle();
}

// MARK: Overview

const SceneRegistration overviewIdle({"overview-idle", {}, wide, [](WindowHarness& w) {
                                        w.host.hostReady();
                                        w.settle();
                                      }});

// The state of the idle scene above in a narrow window, so a difference between the two pictures
// comes from the layout alone.
const SceneRegistration overviewIdleCompact(
    {"overview-idle-compact", {}, compact, [](WindowHarness& w) {
       w.host.hostReady();
       w.settle();
     }});

// Hosting is still wanted but the listener reports a failure, so the page shows that it is
// preparing and not that it is stopped.
const SceneRegistration overviewPreparing({"overview-preparing", {}, wide, [](WindowHarness& w) {
                                             w.host.drain();
                                             w.host.host().callbacks.onListening(
                                                 false, std::string("The network is down."));
                                             w.settle();
                                           }});

// Hosting is turned off in the model, which gives the page with the button to start it again.
const SceneRegistration overviewStopped({"overview-stopped", {}, wide, [](WindowHarness& w) {
                                           w.host.drain();
                                           w.model().stopHosting();
                                           w.settle();
                                         }});

const SceneRegistration overviewPairingCode(
    {"overview-pairing-code", {}, wide, [](WindowHarness& w) {
       w.host.hostReady();
       // With false the card shows the code for the phone to enter.
       w.host.pairing(phone, "Ada’s Vela", false);
       w.settle();
     }});

const SceneRegistration overviewPairingApproval(
    {"overview-pairing-approval", {}, wide, [](WindowHarness& w) {
       w.host.hostReady();
       // With true the code has been confirmed and the card asks whether to allow the phone.
       w.host.pairing(phone, "Ada’s Vela", true);
       w.settle();
     }});

// After "Allow connection", before the host's approval: the code again, without a way back.
const SceneRegistration overviewApproving(
    {"overview-pairing-approving", {}, compact, [](WindowHarness& w) {
       w.host.hostReady();
       w.host.pairing(phone, "Ada’s Vela", true);
       // No w.host.approved() follows, which holds the card in the state between the user's answer
       // and the host's.
       w.model().approvePairing();
       w.settle();
     }});

const SceneRegistration overviewConnected(
    {"overview-connected-wide", {}, {1100, 900}, [](WindowHarness& w) {
       w.host.connect(phone, "Ada’s Vela");
       // Without a published frame the preview would have no picture to draw.
       w.preview().publish(testPattern(1280, 720), true);
       w.settle();
     }});

// The compact layout puts the phone's panel below the main column and not beside it, so this
// window is higher than the one for the wide scene.
const SceneRegistration overviewConnectedCompact(
    {"overview-connected-compact", {}, {860, 1180}, [](WindowHarness& w) {
       w.host.connect(phone, "Ada’s Vela");
       w.preview().publish(testPattern(1280, 720), true);
       w.settle();
     }});

// No frame is published, since both permissions are missing; the page shows its permission notice.
const SceneRegistration overviewConnectedNoPermission(
    {"overview-connected-permissions", noPermissions, {1100, 960}, [](WindowHarness& w) {
       w.host.connect(phone, "Ada’s Vela");
       w.settle();
     }});

// Both are switched off after connecting, so the placeholder names screen and input together.
const SceneRegistration overviewConnectedPaused(
    {"overview-connected-paused", {}, {1100, 900}, [](WindowHarness& w) {
       w.host.connect(phone, "Ada’s Vela");
       w.model().setScreenEnabled(false);
       w.model().setInputEnabled(false);
       w.settle();
     }});

// MARK: Devices

const SceneRegistration devicesEmpty({"devices-empty-stopped", {}, wide, [](WindowHarness& w) {
                                        // Stopped before the page opens and with no phones
                                        // reported, so both empty states and the start button are
                                        // in view.
                                        w.host.drain();
                                        w.model().stopHosting();
                                        show(w, "devices");
                                      }});

// One connected phone and three remembered ones fill both blocks of the page, hence the tall
// window.
const SceneRegistration devicesRemembered({"devices-remembered", {}, tall, [](WindowHarness& w) {
                                             w.host.connect(phone, "Ada’s Vela");
                                             rememberThree(w);
                                             show(w, "devices");
                                           }});

const SceneRegistration devicesCopied({"devices-copied", {}, compact, [](WindowHarness& w) {
                                         w.host.hostReady();
                                         w.host.host().callbacks.onTrustedDevicesChanged(
                                             {rememberedPhone("Ada’s Vela", 1)});
                                         show(w, "devices");
                                         // The copied label lasts two seconds of the harness's
                                         // time. It is set last and the time is not advanced, so
                                         // the picture still shows it.
                                         w.viewState().markAddressCopied();
                                         w.settle();
                                       }});

// With no network interface to take an address from, the hint to connect the Mac stands in its
// place.
const SceneRegistration devicesNoAddress({"devices-no-address", noAddress, wide,
                                          [](WindowHarness& w) {
                                            w.host.hostReady();
                                            show(w, "devices");
                                          }});

const SceneRegistration devicesPairing({"devices-pairing", {}, tall, [](WindowHarness& w) {
                                          w.host.hostReady();
                                          // The pairing is started before the page is opened; the
                                          // card appears at the top of the devices page as well.
                                          w.host.pairing(phone, "Ada’s Vela", false);
                                          show(w, "devices");
                                        }});

// MARK: Settings

const SceneRegistration settingsOffer({"settings-offer-permissions", noPermissions, tall,
                                       [](WindowHarness& w) {
                                         w.host.hostReady();
                                         // Makes the startup offer before the page opens. Together
                                         // with the missing permissions this shows the offer above
                                         // rows that still have their Allow buttons.
                                         w.loginItem().offerIfFirstLaunch();
                                         show(w, "settings");
                                       }});

const SceneRegistration settingsStartupProblems(
    {"settings-startup-problems", {}, tall, [](WindowHarness& w) {
       w.host.hostReady();
       // Only Accessibility is missing; the model learns of it through the refresh in the next
       // line.
       w.host.permissions().grant(true, false);
       w.model().refreshPermissions();
       // Has to be set before setEnabled(), which then fails with this text.
       w.loginState.refusal = "The autostart folder is read-only.";
       w.loginItem().setEnabled(true);
       // Changed only after the failed attempt, and read by the refresh() that follows, so the
       // page also has its approval row to show.
       w.loginState.status = LoginItemStatus::requiresApproval;
       w.loginItem().refresh();
       show(w, "settings");
     }});

// The offer is not tied to the settings page; this scene shows it above another one.
const SceneRegistration offerOnDevices({"devices-offer", {}, wide, [](WindowHarness& w) {
                                          w.host.hostReady();
                                          w.loginItem().offerIfFirstLaunch();
                                          show(w, "devices");
                                        }});

// MARK: Quick guide and sheets

const SceneRegistration quickGuide({"quick-guide", {}, wide, [](WindowHarness& w) {
                                      w.host.hostReady();
                                      show(w, "help");
                                    }});

// Opened through the view state, over the help page that holds the sheet's button.
const SceneRegistration privacySheet({"sheet-privacy", {}, wide, [](WindowHarness& w) {
                                        w.host.hostReady();
                                        show(w, "help");
                                        w.viewState().setShowingPrivacy(true);
                                        w.settle();
                                      }});

// Shows the top of the sheet; the scene below covers its end.
const SceneRegistration supportSheet({"sheet-support", {}, wide, [](WindowHarness& w) {
                                        w.host.hostReady();
                                        show(w, "help");
                                        w.viewState().setShowingSupport(true);
                                        w.settle();
                                      }});

// The end of the support page: the contact block with its links.
const SceneRegistration supportContact({"sheet-support-contact", {}, wide, [](WindowHarness& w) {
                                          w.host.hostReady();
                                          show(w, "help");
                                          w.viewState().setShowingSupport(true);
                                          // Drawing lays the sheet out at its width.
                                          w.grab();
                                          QObject* scroll = w.find("supportSheetScroll");
                                          // The furthest scroll position is the content's height
                                          // less the visible height: 1500 of content in a view of
                                          // 500 ends at 1000. Read before the drawing above, these
                                          // heights could still be those of an unfinished layout.
                                          const double end =
                                              scroll->property("contentHeight").toDouble() -
                                              scroll->property("height").toDouble();
                                          // Moves the content at once, so no scrolling animation
                                          // has to run before the picture is taken.
                                          scroll->setProperty("contentY", end);
                                          w.settle();
                                        }});

}  // namespace
}  // namespace tessavue::testing
