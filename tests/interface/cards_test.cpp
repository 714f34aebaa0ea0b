// The shared components and window cards in a window of the test's own, on the real host model.

#include <gtest/gtest.h>

#include <QColor>
#include <QQmlProperty>
#include <QQuickItem>
#include <QRawFont>
#include <algorithm>
#include <cmath>
#include <string>

#include "app/interface/host_bridge.hpp"
#include "app/interface/host_preview_image.hpp"
#include "app/interface/host_symbols.hpp"
#include "app/interface/host_theme.hpp"
#include "tests/interface/window_harness.hpp"

namespace tessavue::testing {
namespace {

const Uuid phone = *Uuid::parse("11111111-2222-4333-8444-555555555555");

WindowOptions cards(QByteArray body) {
  WindowOptions options;
  options.size = {640, 900};
  options.rootQml =
      "import QtQuick.Layouts\n"
      "Window {\n"
      "  id: root\n"
      "  required property HostBridge model\n"
      "  ColumnLayout {\n"
      "    objectName: \"column\"\n"
      "    width: 600\n" +
      body +
      "  }\n"
      "}\n";
  return options;
}

// MARK: Switches

TEST(HostSwitch, ShowsTheModelsStateAndSnapsBackWhenTheChangeIsRefused) {
  WindowHarness w(cards(R"(
    HostSwitch {
      objectName: "startupSwitch"
      on: model.launchAtLogin.enabled
      onChangeRequested: value => model.launchAtLogin.setEnabled(value)
    }
  )"));
  w.loginState.refusal = "The autostart folder is read-only.";
  auto* control = w.item(QStringLiteral("startupSwitch"));
  ASSERT_NE(control, nullptr);
  EXPECT_FALSE(control->property("checked").toBool());

  w.click("startupSwitch");
  EXPECT_FALSE(control->property("checked").toBool()) << "the refused change snapped back";
  EXPECT_FALSE(w.loginItem().enabled());
  EXPECT_FALSE(w.loginItem().errorMessage().isEmpty());

  w.loginState.refusal.reset();
  w.click("startupSwitch");
  EXPECT_TRUE(w.loginItem().enabled());
  EXPECT_TRUE(control->property("checked").toBool());
  EXPECT_EQ(w.loginState.registrations, 1);
}

// WCAG's contrast ratio of two opaque colours, from their relative luminance.
double contrast(QColor a, QColor b) {
  const auto luminance = [](QColor c) {
    const auto linear = [](double v) {
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double x = luminance(a);
  const double y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(HostSwitch, AnOffSwitchStandsOutFromThePanelInBothSchemes) {
  for (const char* scheme : {"light", "dark"}) {
    SCOPED_TRACE(scheme);
    WindowOptions options = cards(R"(
      HostPanel {
        HostSwitch { objectName: "offSwitch"; on: false }
      }
    )");
    options.scheme = QString::fromLatin1(scheme);
    WindowHarness w(options);
    const bool dark = std::string(scheme) == "dark";
    const QColor panel(dark ? themeColors::panel.dark : themeColors::panel.light);
    auto* track = qobject_cast<QQuickItem*>(w.find(QStringLiteral("switchTrack")));
    auto* knob = qobject_cast<QQuickItem*>(w.find(QStringLiteral("switchKnob")));
    ASSERT_TRUE(track && knob);
    const QColor trackBorder =
        QQmlProperty::read(track, QStringLiteral("border.color")).value<QColor>();
    const QColor trackFill = track->property("color").value<QColor>();
    const QColor knobFill = knob->property("color").value<QColor>();
    EXPECT_GE(contrast(trackBorder, panel), 3.0) << "the track's outline on the panel";
    EXPECT_GE(contrast(knobFill, panel), 3.0) << "the knob on the panel";
    EXPECT_GE(contrast(knobFill, trackFill), 3.0) << "the knob on its track";
    EXPECT_GE(QQmlProperty::read(track, QStringLiteral("border.width")).toReal(), 1.0);

    // What is drawn: the knob's middle in its colour.
    const QImage image = w.grab();
    const QPoint middle =
        knob->mapToScene(QPointF(knob->width() / 2, knob->height() / 2)).toPoint();
    EXPECT_EQ(image.pixelColor(middle).rgb(), knobFill.rgb());
  }
}

TEST(HostAccessRow, SwitchCallsTheModelAndWithoutPermissionOffersAllow) {
  WindowHarness w(cards(R"(
    HostAccessRow {
      objectName: "screenRow"
      title: "Screen sharing"
      detail: "Show your main display on your phone."
      symbol: "display"
      authorized: model.screenRecordingGranted
      checked: model.screenEnabled
      onChangeRequested: value => model.setScreenEnabled(value)
      onGrantRequested: model.requestScreenRecording()
    }
  )"));
  w.host.connect(phone);
  w.settle();
  EXPECT_TRUE(w.shown("accessSwitch"));
  EXPECT_FALSE(w.shown("accessAllow"));
  EXPECT_EQ(w.text("accessDetail"), "Show your main display on your phone.");
  EXPECT_EQ(w.find(QStringLiteral("accessSwitch"))->property("checked").toBool(), true);

  w.click("accessSwitch");
  EXPECT_FALSE(w.model().screenEnabled());
  EXPECT_FALSE(w.find(QStringLiteral("accessSwitch"))->property("checked").toBool());

  w.host.permissions().screen = false;
  w.model().refreshPermissions();
  w.settle();
  EXPECT_FALSE(w.shown("accessSwitch"));
  ASSERT_TRUE(w.shown("accessAllow"));
  EXPECT_EQ(w.text("accessDetail"), "Needs an X11 session that allows it.");
  EXPECT_EQ(w.text("accessAllow"), QString::fromUtf8("Allow…"));
  const int before = w.host.permissions().refreshes;
  w.click("accessAllow");
  EXPECT_GT(w.host.permissions().refreshes, before) << "the request re-reads the permissions";
  EXPECT_FALSE(w.model().screenEnabled()) << "the bound value is left untouched";
}

// MARK: Capture preview

const char* previewCard = R"(
    HostCapturePreview {
      objectName: "preview"
      Layout.fillWidth: true
      model: root.model
      sharingEnabled: model.screenEnabled
      authorized: model.screenRecordingGranted
      inputAvailable: model.inputEnabled && model.accessibilityGranted
      onReviewAccess: reviewCount.count += 1
      onResume: model.setScreenEnabled(true)
    }
    QtObject { id: reviewCount; objectName: "reviewCount"; property int count: 0 }
)";

TEST(HostCapturePreview, PlaceholderFollowsTheFirstRowThatHolds) {
  WindowHarness w(cards(previewCard));
  struct Case {
    bool screenPermission;
    bool screenOn;
    bool inputOn;
    const char* title;
    const char* message;
    const char* button;
  };
  const Case cases[] = {
      {false, false, true, "Screen access needed",
       "Use an X11 session to show this computer on your phone.", "Review permissions"},
      {true, false, true, "Screen sharing is paused",
       "Your phone can still use the pointer and keyboard.", "Resume screen"},
      {true, false, false, "Screen sharing is paused", "Screen and input access are both paused.",
       "Resume screen"},
      {true, true, true, "Preparing your screen",
       "Your main display will appear here when it is ready.", nullptr},
  };
  w.host.connect(phone);
  for (const auto& c : cases) {
    w.host.permissions().screen = c.screenPermission;
    w.model().refreshPermissions();
    w.model().setScreenEnabled(c.screenOn);
    w.model().setInputEnabled(c.inputOn);
    w.settle();
    EXPECT_TRUE(w.shown("previewPlaceholder")) << c.title;
    EXPECT_EQ(w.text("placeholderTitle"), c.title);
    EXPECT_EQ(w.text("placeholderMessage"), c.message);
    EXPECT_EQ(w.shown("placeholderButton"), c.button != nullptr) << c.title;
    if (c.button) {
      EXPECT_EQ(w.text("placeholderButton"), c.button);
    }
  }

  w.host.permissions().screen = false;
  w.model().refreshPermissions();
  w.settle();
  w.click("placeholderButton");
  EXPECT_EQ(w.find(QStringLiteral("reviewCount"))->property("count").toInt(), 1);
  w.host.permissions().screen = true;
  w.model().refreshPermissions();
  w.model().setScreenEnabled(false);
  w.settle();
  w.click("placeholderButton");
  EXPECT_TRUE(w.model().screenEnabled()) << "resume switched screen sharing back on";
}

TEST(HostCapturePreview, LiveImageOnlyWhileRunningAndTheAreaTakesTheImagesAspect) {
  WindowHarness w(cards(previewCard));
  w.host.connect(phone);
  w.preview().publish(nullptr, true);
  w.settle();
  EXPECT_TRUE(w.shown("previewPlaceholder")) << "running without an image: the placeholder";
  EXPECT_EQ(w.text("sharingBadge"), "Sharing");

  w.preview().publish(testPattern(1280, 720), true);
  w.settle();
  EXPECT_FALSE(w.shown("previewPlaceholder"));
  EXPECT_TRUE(w.shown("previewImage"));
  auto* area = w.item(QStringLiteral("previewArea"));
  EXPECT_NEAR(area->width() / area->height(), 1280.0 / 720.0, 0.01)
      << area->width() << "x" << area->height() << " preview "
      << w.item(QStringLiteral("preview"))->height() << " ratio "
      << w.bridge().previewAspectRatio();
  const QImage drawn = w.grab();
  const QPointF centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
  EXPECT_NE(drawn.pixelColor(centre.toPoint()), QColor(themeColors::subtleFill.light))
      << "the frame is drawn";

  w.preview().publish(testPattern(1280, 720), false, std::string("The display went away."));
  w.settle();
  EXPECT_TRUE(w.shown("previewPlaceholder")) << "an image but no longer running: the placeholder";
  EXPECT_EQ(w.text("sharingBadge"), "Not sharing");
  EXPECT_TRUE(w.shown("captureError"));
}

TEST(HostCapturePreview, AspectRatioRule) {
  const YUV420Image image = YUV420Image::blank(1280, 720);
  EXPECT_NEAR(previewAspectRatio(&image, {2560, 1600}), 1280.0 / 720.0, 1e-9);
  EXPECT_NEAR(previewAspectRatio(nullptr, {2560, 1600}), 1.6, 1e-9);
  EXPECT_NEAR(previewAspectRatio(nullptr, {1920, 1080}), 1920.0 / 1080.0, 1e-9);
  EXPECT_EQ(previewAspectRatio(nullptr, {0, 1080}), 1.6);
  EXPECT_EQ(previewAspectRatio(nullptr, {1920, 0}), 1.6);
  EXPECT_EQ(previewAspectRatio(nullptr, {-5, -5}), 1.6);

  EXPECT_EQ(fittedRect({1280, 720}, {0, 0, 640, 640}), QRectF(0, 140, 640, 360));
  EXPECT_EQ(fittedRect({720, 1280}, {0, 0, 640, 640}), QRectF(140, 0, 360, 640));
  EXPECT_TRUE(fittedRect({0, 0}, {0, 0, 640, 640}).isEmpty());
}

// MARK: Shared components

TEST(HostBadge, HugsItsTextAndShowsTheCheckmarkOnlyWhenActive) {
  WindowHarness w(cards(R"(
    HostPanel {
      objectName: "card"
      HostBadge { objectName: "activeBadge"; text: "Allowed" }
      HostBadge { objectName: "quietBadge"; text: "Off on phone"; active: false }
    }
  )"));
  auto* card = w.item(QStringLiteral("card"));
  auto* active = w.item(QStringLiteral("activeBadge"));
  auto* quiet = w.item(QStringLiteral("quietBadge"));
  ASSERT_TRUE(card && active && quiet);
  EXPECT_EQ(card->width(), 600);
  EXPECT_LT(active->width(), 120) << "the badge does not stretch across its card";
  EXPECT_EQ(active->width(), active->implicitWidth());
  EXPECT_EQ(active->x(), 0) << "at the card's leading edge";
  EXPECT_EQ(active->property("color").value<QColor>(), QColor(themeColors::accentSoft.light));
  EXPECT_EQ(quiet->property("color").value<QColor>(), QColor(themeColors::subtleFill.light));
  int checkmarks = 0;
  for (auto* mark : active->findChildren<QQuickItem*>(QStringLiteral("badgeCheckmark"))) {
    checkmarks += mark->isVisible();
  }
  for (auto* mark : quiet->findChildren<QQuickItem*>(QStringLiteral("badgeCheckmark"))) {
    checkmarks -= mark->isVisible() ? 10 : 0;
  }
  EXPECT_EQ(checkmarks, 1);
}

TEST(HostSectionTitle, DetailLineOnlyWhenGivenEvenIfEmpty) {
  WindowHarness w(cards(R"(
    HostSectionTitle { objectName: "plain"; title: "Startup" }
    HostSectionTitle { objectName: "empty"; title: "Startup"; detail: "" }
  )"));
  auto detailShown = [&](const char* name) {
    auto* title = w.item(QString::fromLatin1(name));
    return title->findChild<QQuickItem*>(QStringLiteral("sectionDetail"))->isVisible();
  };
  EXPECT_FALSE(detailShown("plain"));
  EXPECT_TRUE(detailShown("empty"));
}

TEST(HostHint, LongTextWrapsAndTheHintGrows) {
  WindowHarness w(cards(R"(
    HostHint { objectName: "short"; text: "One line." }
    HostHint { objectName: "long"; text: "Keep both devices on the same local network. Pair once and approve on your computer; remembered phones can reconnect without another code. Keep both devices on the same local network." }
  )"));
  auto* brief = w.item(QStringLiteral("short"));
  auto* wrapped = w.item(QStringLiteral("long"));
  EXPECT_EQ(brief->width(), 600);
  EXPECT_GT(wrapped->height(), brief->height() + 10);
}

// MARK: Symbols

TEST(HostSymbols, EveryNameHasAGlyphInTheFont) {
  ensureApplication();
  const QRawFont font(QString::fromLatin1(symbolFontFile), 16);
  ASSERT_TRUE(font.isValid()) << symbolFontFile;
  for (const auto& entry : symbolTable()) {
    EXPECT_TRUE(font.supportsCharacter(QChar(entry.codepoint))) << entry.name;
  }
  for (const char* name : {"display", "iphone", "mic", "gearshape", "questionmark.circle"}) {
    EXPECT_TRUE(symbolCodepoint(name)) << name;
  }
}

TEST(HostSymbols, AnUnknownNameIsReported) {
  ensureApplication();
  HostSymbols symbols;
  {
    ExpectWarnings expect;
    EXPECT_TRUE(symbols.glyph(QStringLiteral("sparkles")).isEmpty());
  }
  const auto warnings = takeExpectedWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings.front().find("sparkles"), std::string::npos);
  EXPECT_FALSE(symbols.glyph(QStringLiteral("checkmark")).isEmpty());
}

}  // namespace
}  // namespace tessavue::testing
