// The pages clicked through offscreen against the host model on fake services.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include "tests/interface/page_fixtures.hpp"

namespace tessavue::testing {
namespace {

const Uuid& phone = pagesPhone;

// The item named `name` among `root` and the items below it.
QQuickItem* descendant(QQuickItem* root, const QString& name) {
  // A depth-first walk over visual children, with the root itself able to match. The stack is
  // popped from the back, so the last child is visited first, and that one wins if siblings share
  // a name. Visibility is not checked here, so callers can find hidden items and test them.
  std::vector<QQuickItem*> pending{root};
  while (!pending.empty()) {
    QQuickItem* next = pending.back();
    pending.pop_back();
    if (next->objectName() == name) return next;
    for (QQuickItem* child : next->childItems()) pending.push_back(child);
  }
  return nullptr;
}

// The shown item named `name` (several pages' parts share names, only one is shown at a time).
QQuickItem* shownItem(WindowHarness& w, const QString& name) {
  // Layouts settle when the window is drawn.
  w.grab();
  // isVisible is false when any ancestor is hidden, so a part of a page that isn't showing is
  // passed over even if its own flag is on. The walk goes on past a hidden match until it finds a
  // visible item of that name.
  std::vector<QQuickItem*> pending{w.window().contentItem()};
  while (!pending.empty()) {
    QQuickItem* next = pending.back();
    pending.pop_back();
    if (next->objectName() == name && next->isVisible()) return next;
    for (QQuickItem* child : next->childItems()) pending.push_back(child);
  }
  return nullptr;
}

// False also covers a name that no item has, so an objectName changed in QML has to be changed
// here too, above all where a test expects false.
bool isShown(WindowHarness& w, const QString& name) { return shownItem(w, name) != nullptr; }

// ASSERT can't be used in a function that returns a value, so a missing item is recorded with
// EXPECT and an empty string is returned. The text is read as a dynamic property, which lets
// labels and buttons share this helper.
QString shownText(WindowHarness& w, const QString& name) {
  QQuickItem* item = shownItem(w, name);
  EXPECT_TRUE(item) << name.toStdString() << " is not shown";
  return item ? item->property("text").toString() : QString();
}

// Sends a real mouse click to the window at the item's centre, so an item lying over the target
// would receive it instead. Settling afterwards lets the model and the bindings react before the
// caller checks anything.
void clickItem(WindowHarness& w, QQuickItem* target) {
  const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  w.settle();
}

// A failed ASSERT leaves only this helper, and the calling test goes on to its next line.
void clickShown(WindowHarness& w, const QString& name) {
  QQuickItem* target = shownItem(w, name);
  ASSERT_TRUE(target) << name.toStdString() << " is not shown";
  // A visible item can still have no width, and a click on it would then land on nothing.
  ASSERT_GT(target->width(), 0);
  clickItem(w, target);
}

// The control named `child` inside the shown item `parent`.
void clickWithin(WindowHarness& w, const QString& parent, const QString& child) {
  QQuickItem* outer = shownItem(w, parent);
  ASSERT_TRUE(outer) << parent.toStdString() << " is not shown";
  // Several rows hold a child named "accessSwitch", so the search starts from the one shown row.
  // descendant also returns hidden items, which is why visibility is checked before the click.
  QQuickItem* target = descendant(outer, child);
  ASSERT_TRUE(target && target->isVisible()) << child.toStdString();
  clickItem(w, target);
}

// The accessibility label QML gave the item.
QString accessibleName(QQuickItem* item) {
  // The label lives in an attached object that is a QObject child of the item, not a visual child,
  // so it is found by its class name. A null item or one without a label gives an empty string,
  // and the caller's comparison fails without a crash.
  if (!item) return {};
  for (QObject* child : item->children()) {
    if (QString::fromLatin1(child->metaObject()->className()).contains("Accessible")) {
      return child->property("name").toString();
    }
  }
  return {};
}

// Tall enough that every page fits without scrolling.
WindowOptions tall(std::function<void(FakeServices&)> configure = {}) {
  // The window has to hold the whole page because clicks are sent to window positions, and an item
  // below the bottom edge could not be hit. Tests that need other permissions or no network pass a
  // function that changes the fakes.
  WindowOptions options;
  options.configure = std::move(configure);
  options.size = {1100, 1500};
  return options;
}

// Sets the section directly without clicking the sidebar, then settles so the new page is in place
// before items are looked up.
void show(WindowHarness& w, const char* section) {
  w.viewState().setSection(QString::fromLatin1(section));
  w.settle();
}

// MARK: Pairing

TEST(PairingCard, AllowingShowsTheCodeWithoutDeclineUntilTheHostApproves) {
  WindowHarness w(tall());
  w.host.hostReady();
  // The last argument says whether the phone's code was confirmed: false shows the code entry, and
  // true, further down, asks for approval.
  w.host.pairing(phone, "Ada’s Vela", false);
  EXPECT_EQ(shownText(w, "pairingTitle"), "Pair Ada’s Vela");
  EXPECT_TRUE(isShown(w, "codeRow"));
  EXPECT_TRUE(isShown(w, "cancelPairing"));
  EXPECT_FALSE(isShown(w, "allowPairing"));

  w.host.pairing(phone, "Ada’s Vela", true);
  EXPECT_EQ(shownText(w, "pairingTitle"), "Allow Ada’s Vela to connect?");
  EXPECT_FALSE(isShown(w, "codeRow"));
  // The click records the approval on the fake host, but the host's answer comes only from the
  // approved call below. The checks between the two see the state in which the user has allowed
  // the phone and the host has not replied.
  clickShown(w, "allowPairing");
  EXPECT_EQ(w.host.host().approved, std::vector<Uuid>{phone});

  // The code entry again, but nothing that would decline an approval on its way.
  EXPECT_TRUE(isShown(w, "codeRow"));
  EXPECT_FALSE(isShown(w, "cancelPairing"));
  EXPECT_FALSE(isShown(w, "denyPairing"));

  w.host.approved(phone, "Ada’s Vela");
  EXPECT_TRUE(isShown(w, "overviewConnected"));
  EXPECT_FALSE(isShown(w, "overviewPairing"));
  EXPECT_EQ(shownText(w, "connectedPhoneName"), "Ada’s Vela");
  // Checked at the end so that a decline sent at any step above would fail the test.
  EXPECT_TRUE(w.host.host().denied.empty());
}

// Which button is shown depends on the confirmation: denyPairing after it, cancelPairing before
// it. Both must send the same denial and go back to idle. Each pass has its own window, so the
// recorded lists start empty.
TEST(PairingCard, DenyAndCancelBothDecline) {
  for (const bool confirmed : {true, false}) {
    WindowHarness w(tall());
    w.host.hostReady();
    w.host.pairing(phone, "Ada’s Vela", confirmed);
    clickShown(w, confirmed ? "denyPairing" : "cancelPairing");
    EXPECT_EQ(w.host.host().denied, std::vector<Uuid>{phone});
    EXPECT_TRUE(w.host.host().approved.empty());
    EXPECT_TRUE(isShown(w, "overviewIdle"));
    EXPECT_FALSE(isShown(w, "overviewPairing"));
  }
}

TEST(PairingCard, TilesInTwoGroupsWithOneAccessibleLabel) {
  WindowHarness w(tall());
  w.host.hostReady();
  w.host.pairing(phone, "Ada’s Vela", false);
  QQuickItem* row = shownItem(w, "codeRow");
  ASSERT_TRUE(row);
  // Positions are relative to the tiles' parent. The step is 42 + 7 = 49, so the third tile starts
  // at 98, and the fourth at 98 + 42 + 12 = 152. The wider gap is the usual 7 plus the 5 that
  // codeTileTrailingSpace gives position 2.
  std::vector<double> xs;
  for (int index = 0; index < 6; ++index) {
    QQuickItem* tile = descendant(row, QStringLiteral("codeTile%1").arg(index));
    ASSERT_TRUE(tile);
    xs.push_back(tile->x());
  }
  // 42-wide tiles, 7 apart, 12 between the third and the fourth.
  EXPECT_EQ(xs, (std::vector<double>{0, 49, 98, 152, 201, 250}));
  EXPECT_EQ(accessibleName(row), "Pairing code 1, 2, 3, 4, 5, 6");
}

// The pairing begins before the page changes, so the card must come from the model's state and not
// from an event the devices page saw. The click reaches this page's allowPairing because shownItem
// skips hidden items of the same name.
TEST(PairingCard, AlsoAtTheTopOfTheDevicesPage) {
  WindowHarness w(tall());
  w.host.hostReady();
  w.host.pairing(phone, "Ada’s Vela", true);
  show(w, "devices");
  EXPECT_TRUE(isShown(w, "devicesPairing"));
  clickShown(w, "allowPairing");
  EXPECT_EQ(w.host.host().approved, std::vector<Uuid>{phone});
}

// MARK: Overview

TEST(Overview, IdleStatesAndTheHeadingControl) {
  WindowHarness w(tall());
  w.host.drain();
  // The failure's own message is not what the panel shows: idleText is expected to be the waiting
  // status. Hosting is still wanted, so no start button appears either.
  w.host.host().callbacks.onListening(false, std::string("The network is down."));
  w.settle();
  EXPECT_EQ(shownText(w, "idleTitle"), "Preparing your local connection.");
  EXPECT_EQ(shownText(w, "idleText"), "Waiting for the network…");
  EXPECT_FALSE(isShown(w, "copyAddressCard"));
  EXPECT_FALSE(isShown(w, "overviewStartHosting"));

  w.model().stopHosting();
  w.settle();
  EXPECT_EQ(shownText(w, "idleTitle"), "Your computer is taking a break.");
  clickShown(w, "overviewStartHosting");
  // Starting only turns hosting on. The ready title and the address card wait for the listener's
  // report below.
  EXPECT_TRUE(w.model().hostingEnabled());

  w.host.host().callbacks.onListening(true, std::nullopt);
  w.settle();
  EXPECT_EQ(shownText(w, "idleTitle"), "Your computer is ready to connect.");
  EXPECT_TRUE(isShown(w, "copyAddressCard"));
}

TEST(Overview, ConnectedPageLeadsToSettingsAndDevicesAndDisconnects) {
  WindowHarness w(
      tall([](FakeServices& services) { services.fakePermissions.grant(false, true); }));
  // The configured permissions withhold screen recording and grant input, which is the combination
  // that shows the notice on the connected page.
  w.host.connect(phone, "Ada’s Vela");
  w.settle();
  EXPECT_TRUE(isShown(w, "overviewPermissionNotice"));
  clickShown(w, "overviewReviewAccess");
  EXPECT_EQ(w.viewState().section(), "settings");

  // The click before this one left the overview, so the test has to return before it can press the
  // next control there.
  show(w, "overview");
  clickShown(w, "manageDevices");
  EXPECT_EQ(w.viewState().section(), "devices");

  show(w, "overview");
  clickShown(w, "overviewDisconnect");
  // Asserted because the next line reads the first element.
  ASSERT_EQ(w.host.host().disconnected.size(), 1u);
  EXPECT_EQ(w.host.host().disconnected[0], phone);
  EXPECT_TRUE(isShown(w, "overviewIdle"));
}

TEST(Overview, PreviewIsToldInputIsUnavailableWhileRemoteControlIsOff) {
  WindowHarness w(tall());
  w.host.connect(phone, "Ada’s Vela");
  // Both switches go off, since the expected message is the one for screen and input paused
  // together. Pressing the placeholder's button then turns the screen back on.
  w.model().setInputEnabled(false);
  w.model().setScreenEnabled(false);
  w.settle();
  QQuickItem* preview = shownItem(w, "connectedPreview");
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->property("inputAvailable").toBool());
  EXPECT_EQ(shownText(w, "placeholderMessage"), "Screen and input access are both paused.");
  clickShown(w, "placeholderButton");
  EXPECT_TRUE(w.model().screenEnabled());
}

TEST(Overview, SwitchesWideAndCompactAt720PointsOfDetailWidth) {
  WindowHarness w(tall());
  w.host.connect(phone, "Ada’s Vela");
  w.settle();
  QQuickItem* detail = w.item("detail");
  ASSERT_TRUE(detail);
  // Only the window can be resized, so the sidebar's width is measured and added to the wanted
  // detail width. The ASSERT in the loop confirms that the detail really is 719 or 720 wide before
  // the layout is judged.
  const double sidebar = w.window().width() - detail->width();
  for (const int width : {719, 720}) {
    SCOPED_TRACE(width);
    w.window().resize(static_cast<int>(width + sidebar), 900);
    w.settle();
    w.grab();
    ASSERT_EQ(detail->width(), width);
    QQuickItem* panel = shownItem(w, "connectedPhonePanel");
    QQuickItem* main = shownItem(w, "connectedMainColumn");
    ASSERT_TRUE(panel && main);
    // At 719 the phone panel is as wide as the main column and starts below its bottom edge. At
    // 720 it is a fixed 216 wide and the illustration appears.
    if (width == 719) {
      EXPECT_FALSE(isShown(w, "phoneIllustration"));
      EXPECT_EQ(panel->width(), main->width());
      EXPECT_GT(panel->mapToScene({0, 0}).y(), main->mapToScene({0, main->height()}).y());
    } else {
      EXPECT_TRUE(isShown(w, "phoneIllustration"));
      EXPECT_EQ(panel->width(), 216);
      // Maps a point 29 below the main column's own top, so the panel must start at that height
      // and not level with the column.
      EXPECT_EQ(panel->mapToScene({0, 0}).y(), main->mapToScene({0, 29}).y());
    }
  }
}

// MARK: Session access

TEST(SessionAccess, SwitchesCallTheModelAndMissingPermissionsOfferAllow) {
  WindowHarness w(tall());
  w.host.connect(phone, "Ada’s Vela");
  // The count is taken after connecting, so releases made up to then don't satisfy the later
  // check. Turning remote control off must add at least one, or a key or button the phone held
  // could stay down.
  const int releases = w.host.input().releases;
  clickWithin(w, "screenSharingRow", "accessSwitch");
  EXPECT_FALSE(w.model().screenEnabled());
  clickWithin(w, "remoteControlRow", "accessSwitch");
  EXPECT_FALSE(w.model().inputEnabled());
  EXPECT_GT(w.host.input().releases, releases);
  clickWithin(w, "screenSharingRow", "accessSwitch");
  EXPECT_TRUE(w.model().screenEnabled());
  // The phone hears of every change.
  ASSERT_FALSE(w.host.host().statuses.empty());
  // The last status is the one sent after screen sharing came back on. Remote control is still
  // off, so its message is the one left to report.
  EXPECT_EQ(w.host.host().statuses.back().message, "Remote control is paused on the computer.");

  // The same panel on the settings page, here without Accessibility.
  w.host.permissions().grant(true, false);
  // Makes the model read the changed permissions before the page is shown, so the input row offers
  // Allow in place of its switch.
  w.model().refreshPermissions();
  show(w, "settings");
  QQuickItem* row = shownItem(w, "remoteControlRow");
  ASSERT_TRUE(row);
  // Uses descendant because shownItem would skip the hidden switch, which has to exist for its
  // visibility to be read.
  EXPECT_FALSE(descendant(row, "accessSwitch")->isVisible());
  w.host.permissions().input = true;
  clickWithin(w, "remoteControlRow", "accessAllow");
  // row was looked up before the click, so this also relies on the same row item staying in place
  // when the permission changes.
  EXPECT_TRUE(descendant(row, "accessSwitch")->isVisible());
}

// MARK: Devices

TEST(Devices, ForgettingGoesThroughTheAlert) {
  WindowHarness w(tall());
  w.host.hostReady();
  // Each phone's id is sixteen copies of its seed. Kitchen tablet has seed 2 and is second in the
  // list, so it is row 1 on the page and Bytes(16, 2) in the host's forgotten list.
  w.host.host().callbacks.onTrustedDevicesChanged({rememberedPhone("Ada’s Vela", 1),
                                                   rememberedPhone("Kitchen tablet", 2),
                                                   rememberedPhone("Pixel", 3)});
  show(w, "devices");
  EXPECT_FALSE(isShown(w, "rememberedDivider0"));
  EXPECT_TRUE(isShown(w, "rememberedDivider1"));
  EXPECT_TRUE(isShown(w, "rememberedDivider2"));
  EXPECT_FALSE(isShown(w, "noRememberedPhones"));

  EXPECT_EQ(accessibleName(shownItem(w, "forget1")), "Forget Kitchen tablet");
  clickShown(w, "forget1");
  EXPECT_TRUE(w.find("forgetAlert")->property("opened").toBool());
  EXPECT_EQ(w.text("forgetTitle"), "Forget Kitchen tablet?");
  // Cancelling must clear the pending choice and send nothing to the host.
  w.click("forgetCancel");
  EXPECT_FALSE(w.viewState().hasPendingForget());
  EXPECT_TRUE(w.host.host().forgotten.empty());

  clickShown(w, "forget1");
  w.click("forgetConfirm");
  // The comparison covers the whole list, so it proves both that the right id was sent and that it
  // was sent once, with nothing left over from the cancelled try.
  EXPECT_EQ(w.host.host().forgotten, std::vector<Bytes>{Bytes(16, 2)});
  EXPECT_FALSE(w.viewState().hasPendingForget());
  EXPECT_FALSE(w.find("forgetAlert")->property("visible").toBool());
}

// The second press at 1.0 s must restart the two seconds. At 2.5 s the label still reads Copied,
// although the first press would have run out at 2.0. It holds at 2.99 and is back to Copy at
// 3.01.
TEST(Devices, CopyShowsCopiedUntilTwoSecondsAfterTheLastPress) {
  WindowHarness w(tall());
  w.host.hostReady();
  show(w, "devices");
  // Puts other text on the clipboard first, so the address found later can only have come from the
  // press.
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  clickShown(w, "copyAddressButton");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "192.168.1.20");
  EXPECT_EQ(shownText(w, "copyAddressButton"), "Copied");
  EXPECT_EQ(accessibleName(shownItem(w, "copyAddressButton")), "Address copied");
  w.advance(1.0);
  clickShown(w, "copyAddressButton");
  w.advance(1.5);
  EXPECT_EQ(shownText(w, "copyAddressButton"), "Copied");
  w.advance(0.49);
  EXPECT_EQ(shownText(w, "copyAddressButton"), "Copied");
  w.advance(0.02);
  EXPECT_EQ(shownText(w, "copyAddressButton"), "Copy");
  EXPECT_EQ(accessibleName(shownItem(w, "copyAddressButton")), "Copy computer address");
}

TEST(Devices, NoAddressHintTakesTheAddressPlace) {
  // With no network interfaces the model puts a hint in the address field. The card treats it like
  // an address, and the button copies the hint's text.
  WindowHarness w(tall([](FakeServices& services) { services.interfaces = std::nullopt; }));
  w.host.hostReady();
  show(w, "devices");
  EXPECT_EQ(shownText(w, "copyCardAddress"), "Connect your computer to Wi-Fi or Ethernet");
  clickShown(w, "copyAddressButton");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Connect your computer to Wi-Fi or Ethernet");
}

TEST(Devices, ConnectionBlocksFollowTheModel) {
  WindowHarness w(tall());
  w.host.drain();
  // Hosting is stopped first so that the page begins with its start button and without the address
  // card.
  w.model().stopHosting();
  show(w, "devices");
  EXPECT_TRUE(isShown(w, "noPhoneConnected"));
  EXPECT_TRUE(isShown(w, "noRememberedPhones"));
  EXPECT_FALSE(isShown(w, "copyAddressCard"));
  clickShown(w, "devicesStartHosting");
  EXPECT_TRUE(w.model().hostingEnabled());
  // Hosting wanted, the listener not ready: neither the card nor the button.
  EXPECT_FALSE(isShown(w, "devicesStartHosting"));
  EXPECT_FALSE(isShown(w, "copyAddressCard"));

  w.host.connect(phone, "Ada’s Vela");
  w.settle();
  EXPECT_EQ(shownText(w, "currentPhoneName"), "Ada’s Vela");
  // The card needs a running listener, so connecting through the harness is expected to bring the
  // listener up along with the phone.
  EXPECT_TRUE(isShown(w, "copyAddressCard"));
  clickShown(w, "devicesDisconnect");
  EXPECT_EQ(w.host.host().disconnected.size(), 1u);
  EXPECT_TRUE(isShown(w, "noPhoneConnected"));
}

// MARK: Settings and the startup offer

TEST(StartupOffer, ShownOnEveryPageUntilAnswered) {
  // Each answer gets its own window and login state, because an answered offer is gone and could
  // not be answered a second time.
  for (const char* answer : {"offerNotNow", "offerOpenAtLogin"}) {
    SCOPED_TRACE(answer);
    WindowHarness w(tall());
    w.host.hostReady();
    w.loginItem().offerIfFirstLaunch();
    for (const char* section : {"overview", "devices", "meeting", "settings", "help"}) {
      show(w, section);
      EXPECT_TRUE(isShown(w, "startupOffer")) << section;
    }
    clickShown(w, answer);
    EXPECT_FALSE(isShown(w, "startupOffer"));
    // The comparison goes through std::string because answer is a plain char pointer, and == on
    // two of those compares addresses and not text.
    const bool accepted = std::string(answer) == "offerOpenAtLogin";
    // Not now must leave the login item alone: no registration is counted, and the settings switch
    // below reads off.
    EXPECT_EQ(w.loginState.registrations, accepted ? 1 : 0);
    EXPECT_EQ(w.loginItem().enabled(), accepted);
    show(w, "settings");
    QQuickItem* loginSwitch = shownItem(w, "loginSwitch");
    ASSERT_TRUE(loginSwitch);
    EXPECT_EQ(loginSwitch->property("checked").toBool(), accepted);
  }
}

TEST(Settings, LoginSwitchShowsWhatTheLoginItemBecame) {
  WindowHarness w(tall());
  w.host.hostReady();
  show(w, "settings");
  // Makes the fake login item refuse the change. The switch must then show the item's real state,
  // off, and not the press, with the reason given in the hint.
  w.loginState.refusal = "The autostart folder is read-only.";
  clickShown(w, "loginSwitch");
  EXPECT_FALSE(shownItem(w, "loginSwitch")->property("checked").toBool());
  EXPECT_EQ(shownText(w, "loginErrorHint"),
            "Couldn’t change automatic launch: The autostart folder is read-only.");

  // With the refusal gone, the same press succeeds, and the earlier error has to disappear with
  // it.
  w.loginState.refusal.reset();
  clickShown(w, "loginSwitch");
  EXPECT_TRUE(shownItem(w, "loginSwitch")->property("checked").toBool());
  EXPECT_FALSE(isShown(w, "loginErrorHint"));

  // Registered but waiting for the desktop's approval: the switch reads `enabled` alone.
  w.loginState.status = LoginItemStatus::requiresApproval;
  // The status was changed behind the login item's back, so it has to read it again before the
  // page can show the approval row.
  w.loginItem().refresh();
  w.settle();
  EXPECT_TRUE(isShown(w, "loginApprovalRow"));
  EXPECT_FALSE(shownItem(w, "loginSwitch")->property("checked").toBool());
}

TEST(Settings, PermissionRowsAndTheQuickGuideTeaser) {
  WindowHarness w(
      tall([](FakeServices& services) { services.fakePermissions.grant(true, false); }));
  w.host.hostReady();
  show(w, "settings");
  // Row 0 is screen recording, granted here, and row 1 is input, not granted. Each row shows
  // either the allowed mark or the Allow button, not both.
  EXPECT_TRUE(isShown(w, "permissionAllowed0"));
  EXPECT_FALSE(isShown(w, "permissionAllow0"));
  EXPECT_FALSE(isShown(w, "permissionAllowed1"));
  EXPECT_EQ(accessibleName(shownItem(w, "permissionAllow1")), "Allow XTest input");
  // Sets what the fake reports before the press, so the request made by the button finds the
  // permission granted and the row changes over.
  w.host.permissions().input = true;
  clickShown(w, "permissionAllow1");
  EXPECT_TRUE(isShown(w, "permissionAllowed1"));

  clickShown(w, "openQuickGuide");
  EXPECT_EQ(w.viewState().section(), "help");
}

// MARK: Quick guide and the sheets

TEST(QuickGuide, GesturesInOrderAndBothSheetsOpenAndClose) {
  WindowHarness w(tall());
  w.host.hostReady();
  show(w, "help");
  const char* gestures[][2] = {{"One-finger tap", "Click"},
                               {"Two-finger tap", "Double-click"},
                               {"One-finger drag", "Move pointer"},
                               {"Two-finger drag", "Scroll"}};
  // Items are looked up by index, so the gestures' order on the page is checked along with their
  // texts.
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(shownText(w, QStringLiteral("gesture%1").arg(index)), gestures[index][0]);
    EXPECT_EQ(shownText(w, QStringLiteral("gestureResult%1").arg(index)), gestures[index][1]);
  }

  struct Sheet {
    const char* button;
    const char* kind;
    const char* title;
    int sections;
  };
  for (const Sheet sheet : {Sheet{"openPrivacy", "privacy", "Privacy policy", 8},
                            Sheet{"openSupport", "support", "Quenby Arc support", 4}}) {
    SCOPED_TRACE(sheet.kind);
    const QString kind = QString::fromLatin1(sheet.kind);
    clickShown(w, sheet.button);
    // Opening one sheet must leave the other's flag off, so both are checked on each pass.
    EXPECT_EQ(w.viewState().showingPrivacy(), kind == "privacy");
    EXPECT_EQ(w.viewState().showingSupport(), kind == "support");
    w.grab();
    EXPECT_EQ(shownText(w, kind + "SheetTitle"), sheet.title);
    // Runs to eight for both sheets. The support sheet has four sections, so Section4 to Section7
    // must not be shown there.
    for (int index = 0; index < 8; ++index) {
      EXPECT_EQ(isShown(w, kind + QStringLiteral("Section%1").arg(index)), index < sheet.sections)
          << index;
    }
    EXPECT_EQ(shownText(w, kind + "EmailLink"), "Email support@quenbyarc.example");
    EXPECT_EQ(shownText(w, kind + "ContactAddress"), "support@quenbyarc.example");
    EXPECT_EQ(shownText(w, kind + "PrivacyLink"), "Privacy policy on the web");
    EXPECT_EQ(shownText(w, kind + "SupportLink"), "Support on the web");
    // The sheet has to be closed before the next pass, which clicks a button on the page beneath
    // it.
    clickShown(w, kind + "SheetDone");
    EXPECT_FALSE(w.viewState().showingPrivacy());
    EXPECT_FALSE(w.viewState().showingSupport());
    EXPECT_FALSE(isShown(w, kind + "SheetTitle"));
  }
}

}  // namespace
}  // namespace tessavue::testing
