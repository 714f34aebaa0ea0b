// The main window offscreen against the real host model on fake services.

#include <gtest/gtest.h>

#include <QColor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>
#include <QUrl>
#include <QVariantMap>
#include <cstdlib>
#include <set>

#include "app/interface/host_theme.hpp"
#include "tests/interface/window_harness.hpp"

namespace tessavue::testing {
namespace {

// Exercises the main window through WindowHarness: a test sets the fake services, the model or the
// view state, lets everything settle, and compares named QML items, drawn pixels or the model's
// state with what it expects. Input goes either through the harness's click() or through QTest
// events, which need an explicit settle() before the result is read. The helpers between the tests
// look up items by objectName or QML type, and shownItem() is for names that occur in more than
// one layout. Tests that compare images rely on a fixed window size and colour scheme, set through
// WindowOptions. This identifier stands for the phone in the pairing and connection tests.
const Uuid phone = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// Reads the colour through the property system, so it works on QML types with no C++ header. The
// named object must exist, because the result of find() is dereferenced directly.
QColor colorOf(WindowHarness& w, const QString& name, const char* property = "color") {
  return w.find(name)->property(property).value<QColor>();
}

// Looks at the object held in the page's "item" property, and gives an empty string when nothing
// is loaded. QML appends a generated suffix to its class names, so callers compare with
// startsWith() instead of equality.
QString pageType(WindowHarness& w) {
  auto* page = w.find(QStringLiteral("page"))->property("item").value<QObject*>();
  return page ? QString::fromLatin1(page->metaObject()->className()) : QString();
}

// MARK: Sections

TEST(WindowSections, StartsOnTheOverviewAndSwitchesByRowFooterAndMenu) {
  WindowHarness w;
  EXPECT_EQ(w.window().title(), "Quenby Arc");
  EXPECT_EQ(w.viewState().section(), "overview");
  EXPECT_TRUE(pageType(w).startsWith("OverviewPage"));

  struct Step {
    const char* click;
    const char* section;
    const char* title;
    const char* page;
  };
  // The steps run in order on one window, each starting from the section the previous one left.
  // Overview comes last so that its row is tested as a real switch and not as the starting state.
  // The quick guide's section is called "help" and is reached from the footer.
  const Step steps[] = {
      {"sidebarRow_devices", "devices", "Devices", "DevicesPage"},
      {"sidebarRow_meeting", "meeting", "Meeting", "MeetingPage"},
      {"sidebarRow_settings", "settings", "Settings", "SettingsPage"},
      {"footerQuickGuide", "help", "Quick guide", "QuickGuidePage"},
      {"sidebarRow_overview", "overview", "Overview", "OverviewPage"},
  };
  for (const auto& step : steps) {
    w.click(step.click);
    EXPECT_EQ(w.viewState().section(), step.section) << step.click;
    EXPECT_EQ(w.text("navigationTitle"), step.title) << step.click;
    EXPECT_TRUE(pageType(w).startsWith(step.page))
        << step.click << " shows " << pageType(w).toStdString();
  }

  // The section is "overview" here, so the first choice moves it to "help" and the second to
  // "settings"; neither expectation can hold merely because of an earlier step.
  w.click("hostingMenuButton");
  w.click("menuQuickGuide");
  EXPECT_EQ(w.viewState().section(), "help");
  w.click("hostingMenuButton");
  w.click("menuSettings");
  EXPECT_EQ(w.viewState().section(), "settings");
}

TEST(WindowSections, SelectedRowIsHighlightedAndOnlyKnownSectionsAreTaken) {
  WindowHarness w;
  // The harness uses the light scheme unless told otherwise, so the light variant is the one to
  // expect.
  const QColor accentSoft(themeColors::accentSoft.light);
  auto rowFill = [&](const char* row) {
    auto* button = w.find(QString::fromLatin1(row));
    return button->property("background").value<QObject*>()->property("color").value<QColor>();
  };
  EXPECT_EQ(rowFill("sidebarRow_overview"), accentSoft);
  // An unselected row is recognised by a fully transparent fill; its red, green and blue values
  // would say nothing.
  EXPECT_EQ(rowFill("sidebarRow_devices").alpha(), 0);
  w.click("sidebarRow_devices");
  EXPECT_EQ(rowFill("sidebarRow_devices"), accentSoft);
  EXPECT_EQ(rowFill("sidebarRow_overview").alpha(), 0);

  // Section names are case-sensitive: "Devices" is not "devices", and "privacy" is a sheet, not a
  // section. Both calls must leave the section where the last click put it.
  w.viewState().setSection(QStringLiteral("Devices"));
  w.viewState().setSection(QStringLiteral("privacy"));
  EXPECT_EQ(w.viewState().section(), "devices");
}

TEST(WindowSections, DevicesRowCountsRememberedPhonesFromZero) {
  WindowHarness w;
  EXPECT_EQ(w.text("deviceCount"), "0");
  // Calls the model's handler directly, as the host reports its list. The count on screen follows
  // only after settle() has run the queue and the bindings.
  w.host.host().callbacks.onTrustedDevicesChanged(
      {rememberedPhone("Ada", 1), rememberedPhone("Bo", 2)});
  w.settle();
  EXPECT_EQ(w.text("deviceCount"), "2");
}

TEST(WindowSections, AReopenedWindowStartsAfreshOnTheOverview) {
  WindowHarness w;
  // Moves both the section and a sheet flag away from their defaults before reopening. The model
  // survives reopen(), so what is checked is that view state does not outlive its window.
  w.click("sidebarRow_settings");
  w.viewState().setShowingPrivacy(true);
  w.settle();
  w.reopen();
  EXPECT_EQ(w.viewState().section(), "overview");
  EXPECT_FALSE(w.viewState().showingPrivacy());
  EXPECT_FALSE(w.shown("privacySheet"));
}

// The shown item named `name` (the overview keeps hidden layouts with items of the same names).
QQuickItem* shownItem(QQuickItem* from, const QString& name) {
  // A hidden item ends the search of its whole subtree, which is how same-named items in an unused
  // layout are passed over. The search is depth first and returns the first match, or nullptr.
  if (!from->isVisible()) return nullptr;
  if (from->objectName() == name) return from;
  for (QQuickItem* child : from->childItems()) {
    if (QQuickItem* found = shownItem(child, name)) return found;
  }
  return nullptr;
}

// The row's icon tile and its switch sit on the row's vertical centre line.
void expectRowCentred(WindowHarness& w, const QString& row, const char* when) {
  QQuickItem* line = shownItem(w.window().contentItem(), row);
  ASSERT_NE(line, nullptr) << row.toStdString();
  // Maps the middle of the height to scene coordinates, because the row, its tile and its switch
  // have different parents and their own y values cannot be compared.
  const auto centreOf = [](QQuickItem* item) {
    return item->mapToScene(QPointF(0, item->height() / 2)).y();
  };
  // The tile is found by its QML type among the row's direct children; the switch may sit deeper
  // and is found by name.
  QQuickItem* tile = nullptr;
  for (QQuickItem* child : line->childItems()) {
    if (QString::fromLatin1(child->metaObject()->className()).startsWith("HostRowIcon"))
      tile = child;
  }
  QQuickItem* toggle = shownItem(line, QStringLiteral("accessSwitch"));
  // An ASSERT in a helper returns from the helper only, so the calling test goes on with its next
  // row. It has to come before centreOf(), which dereferences both items.
  ASSERT_TRUE(tile && toggle) << row.toStdString();
  // Half a pixel allows for whole-pixel placement: in a row 53 high the centre is 26.5, while a
  // tile 32 high placed at y 10 has its centre at 26.
  EXPECT_NEAR(centreOf(tile), centreOf(line), 0.5) << when << ": the tile of " << row.toStdString();
  EXPECT_NEAR(centreOf(toggle), centreOf(line), 0.5)
      << when << ": the switch of " << row.toStdString();
}

TEST(WindowSections, AReopenedWindowIsDrawnAsTheFirstWas) {
  WindowHarness w;
  w.host.hostReady();
  w.settle();
  // Taken before the reopening, since the first window is gone afterwards and only the image
  // remains to compare with.
  const QImage first = w.grab();
  for (const char* row : {"screenSharingRow", "remoteControlRow"}) {
    expectRowCentred(w, QString::fromLatin1(row), "first window");
  }
  w.reopen();
  // Checking the rows before comparing the images names the row that moved, where the image
  // comparison alone could only say that something differs.
  for (const char* row : {"screenSharingRow", "remoteControlRow"}) {
    expectRowCentred(w, QString::fromLatin1(row), "reopened window");
  }
  const QImage again = w.grab();
  // Compares the images inside EXPECT_TRUE, so a failure prints the message instead of an attempt
  // to print a QImage.
  EXPECT_TRUE(again == first) << "the reopened window differs from the first";
}

TEST(WindowSections, EverySectionOfAReopenedWindowIsDrawnAsInTheFirst) {
  const QString sections[] = {QStringLiteral("overview"), QStringLiteral("devices"),
                              QStringLiteral("meeting"), QStringLiteral("settings"),
                              QStringLiteral("help")};
  // The two widths cover both overview layouts: 1100 leaves a detail column of 903, which is wide,
  // and 820 leaves 623, which is compact.
  for (const QSize size : {QSize(1100, 780), QSize(820, 640)}) {
    SCOPED_TRACE(size.width());
    WindowOptions options;
    options.size = size;
    WindowHarness w(options);
    w.host.hostReady();
    // One remembered phone gives the devices page a device to draw, so its comparison covers more
    // than an empty list.
    w.host.host().callbacks.onTrustedDevicesChanged({rememberedPhone("Ada’s Vela", 1)});
    w.settle();
    std::vector<QImage> first;
    for (const QString& section : sections) {
      w.viewState().setSection(section);
      // Images are stored in the order of `sections`, so first[i] belongs to sections[i] in the
      // loop after reopening.
      first.push_back(w.grab());
    }
    w.reopen();
    for (std::size_t i = 0; i < std::size(sections); ++i) {
      w.viewState().setSection(sections[i]);
      EXPECT_TRUE(w.grab() == first[i]) << sections[i].toStdString();
    }
  }
}

TEST(WindowSections, OverviewIsCompactBelowADetailColumnOf720) {
  // The two cases sit on either side of the limit: a window 916 wide gives 719 and the compact
  // layout, one 917 wide gives 720 and the wide one.
  for (const auto& [detailWidth, compact] : {std::pair{719, true}, std::pair{720, false}}) {
    WindowOptions options;
    // The sidebar takes 196 and its divider 1.
    options.size = {detailWidth + 197, 780};
    WindowHarness w(options);
    // Confirms the widths assumed above. If the sidebar's starting width changes, this fails first
    // and explains a wrong layout below.
    EXPECT_EQ(w.item(QStringLiteral("detail"))->width(), detailWidth);
    auto* page = w.find(QStringLiteral("page"))->property("item").value<QObject*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->property("compact").toBool(), compact) << detailWidth;
  }
}

// MARK: Notices

std::vector<std::string> shownNotices(WindowHarness& w) {
  // The vertical position comes first in the pair, so sorting puts the names in top-to-bottom
  // order whatever order they were looked up in. y() is relative to the parent, so this needs the
  // notices to share one column.
  std::vector<std::pair<double, std::string>> found;
  for (const char* name : {"noticeError", "noticeKeychain", "noticePairing"}) {
    if (w.shown(name)) found.emplace_back(w.item(name)->y(), name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (const auto& [y, name] : found) names.push_back(name);
  return names;
}

TEST(WindowNotices, ShowInTheirOrderWhileTheirConditionsHold) {
  WindowHarness w;
  w.host.hostReady();
  EXPECT_TRUE(shownNotices(w).empty());

  // Raises all three conditions at once and leaves them in place. From here on only the section
  // changes, so any difference between the lists comes from the page being shown.
  w.host.host().callbacks.onTrustError("The remembered phones could not be read.");
  w.host.services->onAccessRequired();
  w.host.pairing(phone, "Ada", false);
  w.settle();
  EXPECT_EQ(shownNotices(w), (std::vector<std::string>{"noticeError", "noticeKeychain"}))
      << "a pairing on the overview needs no notice";

  w.click("sidebarRow_meeting");
  EXPECT_EQ(shownNotices(w),
            (std::vector<std::string>{"noticeError", "noticeKeychain", "noticePairing"}));
  EXPECT_EQ(w.find(QStringLiteral("noticeError"))->property("title").toString(),
            "Attention needed");

  // The devices page, like the overview, leaves the pairing notice out, while the error and
  // keyring notices stay on each page visited.
  w.click("sidebarRow_devices");
  EXPECT_EQ(shownNotices(w), (std::vector<std::string>{"noticeError", "noticeKeychain"}));
}

TEST(WindowNotices, PairingNoticeNamesThePhoneOrAsksForReviewAndLeadsToTheOverview) {
  WindowHarness w;
  w.host.hostReady();
  // Leaves the overview first, because the pairing notice is not shown there.
  w.click("sidebarRow_settings");
  w.host.pairing(phone, "Ada’s Vela", true);
  w.settle();
  ASSERT_TRUE(w.shown("noticePairing"));
  auto* notice = w.find(QStringLiteral("noticePairing"));
  EXPECT_EQ(notice->property("message").toString(), QString::fromUtf8("Ada’s Vela"));
  EXPECT_EQ(notice->property("title").toString(), "A phone wants to connect");

  // The test never answers the pairing. The notice goes away because its button leads to the
  // overview, where it has no place.
  w.click("noticePairingButton");
  EXPECT_EQ(w.viewState().section(), "overview");
  EXPECT_FALSE(w.shown("noticePairing"));
}

TEST(WindowNotices, KeychainButtonWaitsWhileARestoreRunsAndOffersAgainAfterAFailure) {
  WindowOptions options;
  // Makes the restore fail with this text, which must come back as the error notice's message at
  // the end.
  options.configure = [](FakeServices& s) { s.accessFailure = "The keyring stayed locked."; };
  WindowHarness w(options);
  w.host.services->onAccessRequired();
  w.settle();
  // The pointer is kept for the whole test, so it is the same button that has to change its text
  // and its enabled state, not a replacement.
  auto* button = w.item(QStringLiteral("noticeKeychainButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->property("text").toString(), "Allow saved device access");
  EXPECT_TRUE(button->isEnabled());

  // Starts the restore, but its work stays in the fake's background queue. That holds the waiting
  // state still long enough to be checked.
  w.click("noticeKeychainButton");
  EXPECT_EQ(button->property("text").toString(), QString::fromUtf8("Waiting for keyring…"));
  EXPECT_FALSE(button->isEnabled());

  // Runs the queued work, which ends in the failure set above. The button must then be usable for
  // another attempt.
  w.host.services->background.drain();
  w.settle();
  EXPECT_EQ(button->property("text").toString(), "Allow saved device access");
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(w.find(QStringLiteral("noticeError"))->property("message").toString(),
            "The keyring stayed locked.");
}

// MARK: Toolbar and footer

TEST(WindowToolbar, PillAndFooterFollowHosting) {
  WindowHarness w;
  const QColor accent(themeColors::accent.light);
  const QColor tertiary(themeColors::tertiaryText.light);
  struct Expect {
    const char* pill;
    const char* footer;
    QColor dot;
  };
  // The pill and the footer are checked together so that they cannot disagree. Their texts go
  // through fromUtf8() because some contain an ellipsis character.
  auto check = [&](const Expect& e, const char* when) {
    EXPECT_EQ(w.text("statusPillText"), QString::fromUtf8(e.pill)) << when;
    EXPECT_EQ(w.text("footerHosting"), QString::fromUtf8(e.footer)) << when;
    EXPECT_EQ(colorOf(w, "statusPillDot"), e.dot) << when;
    EXPECT_EQ(colorOf(w, "footerDot"), e.dot) << when;
  };
  // Waiting for the listener and being stopped share the same dot colour, so only the texts tell
  // these two states apart.
  check({"Starting…", "Starting hosting…", tertiary}, "hosting wanted, listener not ready");
  w.host.hostReady();
  check({"Hosting on", "Local network", accent}, "listening");
  w.model().stopHosting();
  w.settle();
  check({"Hosting off", "Hosting stopped", tertiary}, "stopped");
}

TEST(WindowToolbar, HostingMenuOffersItsItemsByState) {
  WindowHarness w;
  w.host.hostReady();
  w.click("hostingMenuButton");
  // A Qt Quick Controls popup is a QObject, not an item, so shown() may not recognise it; its own
  // `visible` property is accepted as well.
  ASSERT_TRUE(w.shown("hostingMenu") ||
              w.find(QStringLiteral("hostingMenu"))->property("visible").toBool());
  // No phone is connected yet, so there is nothing to disconnect and the entry is hidden.
  EXPECT_FALSE(w.shown("menuDisconnect"));
  EXPECT_EQ(w.text("menuHosting"), "Stop hosting");
  EXPECT_TRUE(w.shown("menuSettings"));
  EXPECT_TRUE(w.shown("menuQuickGuide"));

  w.click("menuHosting");
  EXPECT_FALSE(w.model().hostingEnabled());
  EXPECT_EQ(w.host.host().stops, 1);
  // The menu is opened again after each choice. The same entry now carries the opposite label, and
  // choosing it turns hosting back on.
  w.click("hostingMenuButton");
  EXPECT_EQ(w.text("menuHosting"), "Start hosting");
  w.click("menuHosting");
  EXPECT_TRUE(w.model().hostingEnabled());

  w.host.connect(phone, "Ada");
  w.click("hostingMenuButton");
  EXPECT_TRUE(w.shown("menuDisconnect"));
  w.click("menuDisconnect");
  // Disconnecting ends the session but not hosting: the model returns to waiting, and the host is
  // asked exactly once, for this phone.
  EXPECT_EQ(w.model().status(), "Waiting for your Vela");
  EXPECT_FALSE(w.model().isConnected());
  ASSERT_EQ(w.host.host().disconnected.size(), 1u);
  EXPECT_EQ(w.host.host().disconnected.front(), phone);
}

// Whether a shown item anywhere in the window, popups included, reads `text`.
bool showsText(QQuickItem* from, const QString& text) {
  // Skips hidden subtrees, so text in a closed popup does not count.
  if (!from->isVisible()) return false;
  // A matching item must also have a width and some opacity; one that is collapsed or fully faded
  // out is not something a user could read.
  if (from->property("text").toString() == text && from->width() > 0 && from->opacity() > 0)
    return true;
  for (QQuickItem* child : from->childItems()) {
    if (showsText(child, text)) return true;
  }
  return false;
}

TEST(WindowToolbar, TheHostingButtonsTooltipIsNotDrawnOverItsOpenMenu) {
  WindowHarness w;
  w.host.hostReady();
  w.settle();
  const QString tip = QStringLiteral("Connection and hosting controls");
  QQuickItem* button = w.item(QStringLiteral("hostingMenuButton"));
  ASSERT_NE(button, nullptr);
  const QPoint centre =
      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
  QQuickItem* root = w.window().contentItem();
  // Moves the pointer without clicking, since the tooltip depends on hovering and not on the
  // button being pressed.
  QTest::mouseMove(&w.window(), centre);
  QTest::qWait(900);  // the tooltip's own delay runs on a real timer
  w.settle();
  // This positive check gives the later one its meaning: 900 ms of resting is shown to be enough
  // for the tooltip, so its absence over the menu is not just a matter of too little time.
  EXPECT_TRUE(showsText(root, tip)) << "the tooltip shows while the pointer rests on the button";

  QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::NoModifier, centre);
  w.settle();
  ASSERT_TRUE(w.find(QStringLiteral("hostingMenu"))->property("visible").toBool());
  // A move of one pixel produces a new hover event while staying on the button, and the same 900
  // ms follow, so the tooltip gets an equal chance to appear.
  QTest::mouseMove(&w.window(), centre + QPoint(1, 0));
  QTest::qWait(900);
  w.settle();
  EXPECT_FALSE(showsText(root, tip)) << "the tooltip covers the open menu";
}

TEST(WindowToolbar, FooterShowsTheComputersName) {
  // A null name and one made only of spaces both fall back to the generic text; a real name is
  // kept unchanged.
  EXPECT_EQ(hostDisplayName(QString()), "This computer");
  EXPECT_EQ(hostDisplayName(QStringLiteral("  ")), "This computer");
  EXPECT_EQ(hostDisplayName(QStringLiteral("studio")), "studio");
  WindowHarness w;
  // The name depends on the machine running the test, so only its presence can be checked.
  EXPECT_FALSE(w.text("footerHostName").isEmpty());
}

// MARK: Forget alert

QVariantMap rememberedItem(WindowHarness& w, const std::string& name, std::uint8_t seed) {
  // Reports a list with this one phone, so front() is that phone after settling. The result is the
  // map the bridge itself offers, not one built by hand in the test.
  w.host.host().callbacks.onTrustedDevicesChanged({rememberedPhone(name, seed)});
  w.settle();
  return w.bridge().trustedDevices().front().toMap();
}

TEST(WindowForgetAlert, ForgetPassesTheIdentifierThenClears) {
  WindowHarness w;
  const QVariantMap item = rememberedItem(w, "Ada’s Vela", 7);
  w.viewState().setPendingForget(item);
  w.settle();
  ASSERT_TRUE(w.shown("forgetAlert") ||
              w.find(QStringLiteral("forgetAlert"))->property("visible").toBool());
  EXPECT_EQ(w.text("forgetTitle"), QString::fromUtf8("Forget Ada’s Vela?"));

  w.click("forgetConfirm");
  ASSERT_EQ(w.host.host().forgotten.size(), 1u);
  // Seed 7 makes an identifier of sixteen bytes of value 7. Finding it here shows that it came
  // through the bridge's map, the view state and the alert unchanged.
  EXPECT_EQ(w.host.host().forgotten.front(), Bytes(16, 7));
  EXPECT_FALSE(w.viewState().hasPendingForget());
  EXPECT_FALSE(w.find(QStringLiteral("forgetAlert"))->property("visible").toBool());
}

TEST(WindowForgetAlert, AnyDismissalClearsWithoutForgetting) {
  WindowHarness w;
  const QVariantMap item = rememberedItem(w, "Ada", 3);
  // Cancel, Escape and a click outside reach the alert by different routes, but must end in the
  // same state.
  const std::vector<std::pair<const char*, std::function<void()>>> dismissals = {
      {"cancel", [&] { w.click("forgetCancel"); }},
      {"escape",
       [&] {
         QTest::keyClick(&w.window(), Qt::Key_Escape);
         w.settle();
       }},
      {"click outside",
       [&] {
         // The point is in the window's top left corner, well away from the alert.
         QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
         w.settle();
       }},
  };
  for (const auto& [how, dismiss] : dismissals) {
    // Set again in each round, because the dismissal before it cleared the pending phone.
    w.viewState().setPendingForget(item);
    w.settle();
    ASSERT_TRUE(w.find(QStringLiteral("forgetAlert"))->property("visible").toBool()) << how;
    dismiss();
    EXPECT_FALSE(w.viewState().hasPendingForget()) << how;
    EXPECT_FALSE(w.find(QStringLiteral("forgetAlert"))->property("visible").toBool()) << how;
  }
  // Checked after all three rounds, so a dismissal that forgot the phone in any of them would show
  // here.
  EXPECT_TRUE(w.host.host().forgotten.empty());
  // With no phone pending there is no name to insert, and the title falls back to a general
  // wording.
  EXPECT_EQ(w.viewState().forgetTitle(), "Forget this phone?");
}

// MARK: Sheets and view state

TEST(WindowSheets, OpenFromViewStateAndReportTheirDismissal) {
  WindowHarness w;
  w.viewState().setShowingSupport(true);
  w.settle();
  EXPECT_TRUE(w.find(QStringLiteral("supportSheet"))->property("visible").toBool());
  // Escape closes the sheet from the window's side, so the flag in the view state has to follow.
  // If it stayed true, setting it again would be no change and might not open the sheet.
  QTest::keyClick(&w.window(), Qt::Key_Escape);
  w.settle();
  EXPECT_FALSE(w.viewState().showingSupport());

  w.viewState().setShowingPrivacy(true);
  w.settle();
  // The sheet's own "Done" button ends in its done signal.
  QObject* content = nullptr;
  // The sheet's content is looked up by its QML type, searching all of the sheet's descendants.
  for (QObject* child : w.find(QStringLiteral("privacySheet"))->findChildren<QObject*>()) {
    if (QString::fromLatin1(child->metaObject()->className()).startsWith("PrivacySupportView")) {
      content = child;
    }
  }
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->property("kind").toString(), "privacy");
  // Emits the signal by name, which tests the sheet's reaction without having to find and click
  // the button.
  QMetaObject::invokeMethod(content, "done");
  w.settle();
  EXPECT_FALSE(w.viewState().showingPrivacy());
  EXPECT_FALSE(w.find(QStringLiteral("privacySheet"))->property("visible").toBool());
}

TEST(WindowViewState, CopiedAddressResetsTwoSecondsAfterTheLatestCopy) {
  WindowHarness w;
  auto& state = w.viewState();
  // On the model's clock the copies happen at 0 and 1.5 s. At 3.4 s the first reset, due at 2 s,
  // would already have cleared the flag; the second is due at 3.5 s, which the last step of 0.1
  // reaches.
  state.markAddressCopied();
  EXPECT_TRUE(state.copiedAddress());
  w.advance(1.5);
  state.markAddressCopied();
  w.advance(1.9);
  EXPECT_TRUE(state.copiedAddress()) << "the second copy replaced the first reset";
  w.advance(0.1);
  EXPECT_FALSE(state.copiedAddress());
}

// MARK: Sidebar

TEST(WindowSidebar, TheHandleDragsTheSidebarBetweenItsNarrowestAndWidest) {
  WindowHarness w;
  QQuickItem* sidebar = w.item(QStringLiteral("sidebar"));
  QQuickItem* detail = w.item(QStringLiteral("detail"));
  QQuickItem* handle = w.item(QStringLiteral("sidebarHandle"));
  ASSERT_TRUE(sidebar && detail && handle);
  EXPECT_EQ(sidebar->width(), 196);
  auto drag = [&](int by) {
    // Worked out anew for each drag, because the handle moves along with the sidebar's edge.
    const QPoint from =
        handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    QTest::mousePress(&w.window(), Qt::LeftButton, Qt::NoModifier, from);
    // Moves in four parts so that the handle sees a drag and not a single jump. Division is in
    // whole pixels, but the last part is exact: for -30 the offsets are -7, -15, -22 and -30.
    for (int step = 1; step <= 4; ++step) {
      QTest::mouseMove(&w.window(), from + QPoint(by * step / 4, 0));
    }
    QTest::mouseRelease(&w.window(), Qt::LeftButton, Qt::NoModifier, from + QPoint(by, 0));
    w.settle();
  };
  // The widths build on one another from 196: 216, then 316 held at 230, then 200, then 100 held
  // at 176, then 196. After a held drag the next one counts from the held width, not from where
  // the pointer went.
  const struct {
    int by;
    double width;
  } steps[] = {{20, 216}, {100, 230}, {-30, 200}, {-100, 176}, {20, 196}};
  for (const auto& step : steps) {
    drag(step.by);
    EXPECT_EQ(sidebar->width(), step.width) << "dragged by " << step.by;
    // The 1 is the divider, so a sidebar of 216 leaves 883 for the page.
    EXPECT_EQ(detail->width(), 1100 - step.width - 1) << "the page takes the rest";
  }
}

// MARK: Scrolling

TEST(WindowScroll, TheBarShowsWheneverThePageIsTallerThanTheView) {
  struct Case {
    QSize size;
    bool taller;
  };
  for (const Case c : {Case{{820, 640}, true}, Case{{1100, 1000}, false}}) {
    SCOPED_TRACE(c.size.height());
    WindowOptions options;
    options.size = c.size;
    WindowHarness w(options);
    w.host.hostReady();
    w.settle();
    QQuickItem* scroll = w.item(QStringLiteral("detailScroll"));
    // Checks that the chosen window size really produces the case before anything is concluded
    // from the bar. An ASSERT, because the rest would be meaningless otherwise.
    ASSERT_EQ(scroll->property("contentHeight").toReal() > scroll->height(), c.taller);
    QQuickItem* bar = w.item(QStringLiteral("detailScrollBar"));
    EXPECT_EQ(bar->isVisible(), c.taller);
    // Without a visible bar there is no handle to look for in the image.
    if (!c.taller) continue;
    // Drawn, not merely there: the handle's middle is not the canvas.
    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(handle, nullptr);
    EXPECT_GT(handle->opacity(), 0.0);
    const QImage image = w.grab();
    const QPoint middle =
        handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    EXPECT_NE(image.pixelColor(middle).rgb(), QColor(themeColors::canvas.light).rgb());
  }

  // The sheet scrolls separately from the page, so its bar is checked in a window of its own at
  // the small size.
  WindowOptions small;
  small.size = {820, 640};
  WindowHarness w(small);
  w.viewState().setShowingPrivacy(true);
  w.settle();
  EXPECT_TRUE(w.shown("privacySheetScrollBar")) << "the privacy policy goes on below";
}

// MARK: Keyboard focus

// The focus ring of `control`, when it has one.
QQuickItem* focusRingOf(QQuickItem* control) {
  // Only direct children are looked at. A ring that exists may still be hidden, so callers check
  // its visibility separately.
  for (QQuickItem* child : control->childItems()) {
    if (child->objectName() == "focusRing") return child;
  }
  return nullptr;
}

// Allows a difference of 12 in each colour channel for blending at edges: 100 against 112 passes,
// against 113 does not. Alpha is not compared.
bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
         std::abs(a.blue() - b.blue()) <= 12;
}

TEST(WindowFocus, TabMarksEachControlWithARingInTheAccent) {
  for (const char* scheme : {"light", "dark"}) {
    SCOPED_TRACE(scheme);
    WindowOptions options;
    options.scheme = QString::fromLatin1(scheme);
    WindowHarness w(options);
    w.host.hostReady();
    // Key events and the active focus item depend on the window being active, so the test waits
    // for that before pressing anything.
    w.window().requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window()));
    w.settle();
    const QColor accent(std::string(scheme) == "dark" ? themeColors::accent.dark
                                                      : themeColors::accent.light);
    const QImage unfocused = w.grab();

    std::set<std::string> marked;
    // Each stop along the way must have a visible ring. Fourteen presses must also be enough to
    // reach the four control types listed after the loop.
    for (int press = 0; press < 14; ++press) {
      QTest::keyClick(&w.window(), Qt::Key_Tab);
      w.settle();
      QQuickItem* focused = w.window().activeFocusItem();
      ASSERT_NE(focused, nullptr) << "after " << press + 1 << " Tabs";
      const std::string type = focused->metaObject()->className();
      // The ring must belong to the item that actually holds focus, not to some parent or
      // neighbour of it.
      QQuickItem* ring = focusRingOf(focused);
      ASSERT_NE(ring, nullptr) << type << " has no focus ring";
      EXPECT_TRUE(ring->isVisible()) << type << " shows no focus ring";
      const QImage image = w.grab();
      if (press == 0) {
        EXPECT_FALSE(image == unfocused) << "the first Tab changed nothing drawn";
      }
      // The middle of the ring's left side, in the accent.
      const QPoint edge = ring->mapToScene(QPointF(1, ring->height() / 2)).toPoint();
      EXPECT_TRUE(near(image.pixelColor(edge), accent))
          << type << ": " << image.pixelColor(edge).name().toStdString() << " at " << edge.x()
          << "," << edge.y();
      // Cuts off the generated suffix, so "HostButton_QMLTYPE_5" is stored as "HostButton". A name
      // without one is kept whole, because find() then returns npos.
      marked.insert(type.substr(0, type.find("_QML")));
    }
    for (const char* type : {"HostSidebarRow", "HostButton", "HostSwitch", "ToolButton"}) {
      EXPECT_EQ(marked.count(type), 1u) << type << " never took focus by Tab";
    }

    // A click focuses without the mark.
    w.click("sidebarRow_devices");
    QQuickItem* clicked = w.item(QStringLiteral("sidebarRow_devices"));
    // The ring object still exists after the click; only its visibility depends on how the focus
    // arrived.
    EXPECT_FALSE(focusRingOf(clicked)->isVisible()) << "a click drew the keyboard's mark";
  }
}

TEST(WindowFocus, SpaceAndReturnActivateTheFocusedControl) {
  WindowHarness w;
  w.host.hostReady();
  w.window().requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window()));
  w.settle();
  auto press = [&](QQuickItem* control, Qt::Key key) {
    // Returns from this lambda only, not from the test, but it keeps a missing control from being
    // dereferenced.
    ASSERT_NE(control, nullptr);
    // Gives the control focus for the same reason a Tab press would, without counting how many
    // presses lead to it.
    control->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&w.window(), key);
    w.settle();
  };
  // Qt reports the main Return key and the keypad's Enter as different keys, so both are tried
  // along with Space.
  const std::pair<Qt::Key, const char*> keys[] = {
      {Qt::Key_Return, "Return"}, {Qt::Key_Space, "Space"}, {Qt::Key_Enter, "Enter"}};
  for (const auto& [key, name] : keys) {
    SCOPED_TRACE(name);
    // The order settings, help, overview makes each press change the section, and it ends on the
    // page that holds the access switches.
    press(w.item(QStringLiteral("sidebarRow_settings")), key);
    EXPECT_EQ(w.viewState().section(), "settings");
    press(w.item(QStringLiteral("footerQuickGuide")), key);
    EXPECT_EQ(w.viewState().section(), "help");
    press(w.item(QStringLiteral("sidebarRow_overview")), key);
    ASSERT_EQ(w.viewState().section(), "overview");

    QQuickItem* row = shownItem(w.window().contentItem(), QStringLiteral("screenSharingRow"));
    ASSERT_NE(row, nullptr);
    // Compared with the value just before the press, since each of the three keys flips the switch
    // once and the expected value alternates.
    const bool before = w.model().screenEnabled();
    press(shownItem(row, QStringLiteral("accessSwitch")), key);
    EXPECT_NE(w.model().screenEnabled(), before) << "the switch asked the model";
  }
}

// Takes the links the window hands to the desktop.
class LinkCatcher final : public QObject {
  Q_OBJECT

 public:
  // The handler is called by its name through the meta-object, which is why this class needs
  // Q_OBJECT and a public slot. While it is registered, mailto links come here instead of starting
  // a mail program.
  LinkCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "open"); }
  // The registration belongs to the whole process and refers to this object, so it has to be
  // removed before the object goes.
  ~LinkCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }
  QStringList opened;

 public slots:
  void open(const QUrl& url) { opened << url.toString(); }
};

TEST(WindowFocus, ALinkTakesFocusByTabAndOpensWithReturnOrSpace) {
  WindowHarness w;
  w.window().requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window()));
  w.viewState().setShowingSupport(true);
  w.settle();
  LinkCatcher links;
  QQuickItem* link = w.item(QStringLiteral("supportEmailLink"));
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->activeFocusOnTab());
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
    // Focus is given again before each key, so the second key does not depend on where the first
    // one left it.
    link->forceActiveFocus(Qt::TabFocusReason);
    w.settle();
    EXPECT_TRUE(focusRingOf(link)->isVisible());
    QTest::keyClick(&w.window(), key);
    w.settle();
  }
  // Two keys must give two links: a key that opened nothing, or one that opened the link twice,
  // would change the count.
  EXPECT_EQ(links.opened.size(), 2);
  // value() returns an empty string for a missing entry, so this fails cleanly even when nothing
  // was opened.
  EXPECT_TRUE(links.opened.value(0).startsWith("mailto:"));
}

TEST(WindowFocus, TheHostingMenuOpensFromTheKeyboardAndMarksTheChosenItem) {
  WindowHarness w;
  w.host.hostReady();
  w.window().requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window()));
  w.item(QStringLiteral("hostingMenuButton"))->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyClick(&w.window(), Qt::Key_Return);
  w.settle();
  ASSERT_TRUE(w.find(QStringLiteral("hostingMenu"))->property("visible").toBool());
  // With no phone connected the disconnect entry is hidden, so the first Down lands on the hosting
  // entry.
  QTest::keyClick(&w.window(), Qt::Key_Down);
  w.settle();
  QQuickItem* item = w.item(QStringLiteral("menuHosting"));
  ASSERT_TRUE(item->property("highlighted").toBool());
  auto* fill = item->property("background").value<QQuickItem*>();
  ASSERT_NE(fill, nullptr);
  const QImage image = w.grab();
  // Samples four pixels in from the left at half height, to hit the highlight's fill and not the
  // label's letters.
  const QPoint middle = fill->mapToScene(QPointF(4, fill->height() / 2)).toPoint();
  EXPECT_TRUE(near(image.pixelColor(middle), QColor(themeColors::accent.light)))
      << image.pixelColor(middle).name().toStdString();
  QTest::keyClick(&w.window(), Qt::Key_Return);
  w.settle();
  EXPECT_FALSE(w.model().hostingEnabled()) << "Return chose \"Stop hosting\"";
}

// MARK: Permission refresh

TEST(WindowPermissions, RefreshWhenShownAndWhenTheApplicationBecomesActive) {
  WindowHarness w;
  // How many refreshes showing the window causes is not fixed, only that there is at least one, so
  // later counts are compared with this value.
  const int afterShow = w.host.permissions().refreshes;
  EXPECT_GE(afterShow, 1) << "the model's own poll has not run yet";

  // Emits the application's own signal by name, because the test has no real desktop to activate
  // it. The direct connection means it is emitted before invokeMethod() returns.
  QMetaObject::invokeMethod(QGuiApplication::instance(), "applicationStateChanged",
                            Qt::DirectConnection,
                            Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
  w.settle();
  EXPECT_EQ(w.host.permissions().refreshes, afterShow + 1);
  QMetaObject::invokeMethod(QGuiApplication::instance(), "applicationStateChanged",
                            Qt::DirectConnection,
                            Q_ARG(Qt::ApplicationState, Qt::ApplicationInactive));
  w.settle();
  // Going inactive must not refresh, so the count stays where becoming active left it.
  EXPECT_EQ(w.host.permissions().refreshes, afterShow + 1);
}

// MARK: Theme

class FakeColorScheme final : public ColorSchemeMonitor {
 public:
  std::optional<ColorScheme> current() const override { return scheme; }
  // Stores the value before notifying, so that a listener calling current() from its handler
  // already gets the new scheme.
  void set(std::optional<ColorScheme> next) {
    scheme = next;
    if (onChanged) onChanged();
  }
  std::optional<ColorScheme> scheme;
};

TEST(WindowTheme, DesktopSchemeFlipRecoloursWithoutRebuilding) {
  WindowOptions options;
  // An empty scheme makes the window follow the desktop; with the harness's default of "light" the
  // changes below would not be followed.
  options.scheme = QString();
  WindowHarness w(options);
  auto fake = std::make_unique<FakeColorScheme>();
  // Ownership moves to the theme on the next line, so this plain pointer is kept to drive the
  // monitor. It may be used only until the monitor is replaced at the end.
  auto* desktop = fake.get();
  HostTheme::shared().setColorSchemeMonitor(std::move(fake));
  // Kept to compare identities after the change: the same pointers mean that the colours changed
  // in the existing objects.
  QObject* sidebar = w.find(QStringLiteral("sidebar"));
  QObject* page = w.find(QStringLiteral("page"))->property("item").value<QObject*>();
  EXPECT_EQ(colorOf(w, "sidebar"), QColor(themeColors::sidebar.light));

  desktop->set(ColorScheme::dark);
  w.settle();
  EXPECT_EQ(colorOf(w, "sidebar"), QColor(themeColors::sidebar.dark));
  EXPECT_EQ(colorOf(w, "detail"), QColor(themeColors::canvas.dark));
  EXPECT_EQ(colorOf(w, "statusPillText"), QColor(themeColors::tertiaryText.dark));
  EXPECT_EQ(w.find(QStringLiteral("sidebar")), sidebar);
  EXPECT_EQ(w.find(QStringLiteral("page"))->property("item").value<QObject*>(), page)
      << "the page was not rebuilt";

  desktop->set(ColorScheme::noPreference);
  w.settle();
  EXPECT_EQ(colorOf(w, "sidebar"), QColor(themeColors::sidebar.light))
      << "no preference and a light palette: light";
  // The theme is shared by the whole process, so the fake is taken out again before other tests
  // run. From here on `desktop` must not be used.
  HostTheme::shared().setColorSchemeMonitor(nullptr);
}

TEST(WindowTheme, OnlySomethingThatSaysDarkMakesItDark) {
  struct Case {
    std::optional<ColorScheme> desktop;
    bool paletteDark;
    bool dark;
  };
  // A desktop that says dark or light decides, even against the palette, as the last two rows
  // show. With no answer or no preference the palette decides.
  const Case cases[] = {
      {std::nullopt, false, false},
      {std::nullopt, true, true},
      {ColorScheme::noPreference, false, false},
      {ColorScheme::noPreference, true, true},
      {ColorScheme::dark, false, true},
      {ColorScheme::light, true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveDark(c.desktop, c.paletteDark), c.dark);
  EXPECT_EQ(colorSchemeFromPortalValue(0), ColorScheme::noPreference);
  EXPECT_EQ(colorSchemeFromPortalValue(1), ColorScheme::dark);
  EXPECT_EQ(colorSchemeFromPortalValue(2), ColorScheme::light);
  // A value outside the known 0 to 2 counts as no preference, which leaves the decision to the
  // palette.
  EXPECT_EQ(colorSchemeFromPortalValue(7), ColorScheme::noPreference);
}

}  // namespace
}  // namespace tessavue::testing

#include "window_test.moc"
