// The shared components and window cards in a window of the test's own, on the real host model.

#include <gtest/gtest.h>

#include <QColor>
#include <QQmlProperty>
#include <QQuickItem>
#include <QRawFont>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "app/interface/host_bridge.hpp"
#include "app/interface/host_preview_image.hpp"
#include "app/interface/host_symbols.hpp"
#include "app/interface/host_theme.hpp"
#include "platform/preview_pixels.hpp"
#include "tests/interface/window_harness.hpp"

namespace tessavue::testing {
namespace {

// The text must stay a well-formed UUID, because the parse result is dereferenced while the test
// program starts.
const Uuid phone = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// Puts `body` inside a column 600 wide in a 640 by 900 window. The body's QML can name `model` and
// `root`, and several tests below count on the 600: a hint or a panel is expected to fill exactly
// that width. The column has an object name so that a test can find it and resize it.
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
  // `on` only reads the model and `onChangeRequested` only asks it for a change, so what the
  // switch shows after a click must come from the model's answer, not from the click.
  WindowHarness w(cards(R"(
    HostSwitch {
      objectName: "startupSwitch"
      on: model.launchAtLogin.enabled
      onChangeRequested: value => model.launchAtLogin.setEnabled(value)
    }
  )"));
  // The refusal has to be in place before the first click. It makes the login state turn down the
  // request, which must leave the item disabled and give it an error message.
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
  // One registration after two clicks: the refused attempt must not be counted, and the accepted
  // one must register once.
  EXPECT_EQ(w.loginState.registrations, 1);
}

// WCAG's contrast ratio of two opaque colours, from their relative luminance.
double contrast(QColor a, QColor b) {
  // Each channel is made linear before the weighted sum, since the stored values are
  // gamma-encoded. The weights add up to 1, so black gives 0 and white gives 1.
  const auto luminance = [](QColor c) {
    const auto linear = [](double v) {
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double x = luminance(a);
  const double y = luminance(b);
  // Putting the brighter colour on top makes the order of the arguments irrelevant and keeps the
  // result at 1 or more. The 0.05 keeps the divisor above zero: white against black gives 1.05 /
  // 0.05 = 21.
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The limit of 3.0 is WCAG's minimum for the parts of a control that are not text. The colour
// scheme is a window option, so each scheme gets a window of its own.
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
    // The panel's colour comes from the theme table, while the track's and knob's colours are read
    // from the live items, so a change on either side that lowers the contrast fails here.
    const QColor panel(dark ? themeColors::panel.dark : themeColors::panel.light);
    auto* track = qobject_cast<QQuickItem*>(w.find(QStringLiteral("switchTrack")));
    auto* knob = qobject_cast<QQuickItem*>(w.find(QStringLiteral("switchKnob")));
    ASSERT_TRUE(track && knob);
    // `border.color` is a grouped property, which QObject::property cannot reach by a dotted name;
    // QQmlProperty resolves the path.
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
    // The scene position is used directly as a pixel position in the grabbed image, which matches
    // at a device pixel ratio of 1.
    const QPoint middle =
        knob->mapToScene(QPointF(knob->width() / 2, knob->height() / 2)).toPoint();
    // rgb() leaves the alpha out, so only the three colour channels have to agree, and they have
    // to agree exactly.
    EXPECT_EQ(image.pixelColor(middle).rgb(), knobFill.rgb());
  }
}

// One row goes through both of its forms: with the permission it offers a switch, without it a
// button that asks for access. The second half starts from the state the first leaves behind, with
// screen sharing switched off.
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

  // Changing the host's permission alone is not enough for this test: the model is told to read it
  // again, and settling lets the bindings follow before anything is checked.
  w.host.permissions().screen = false;
  w.model().refreshPermissions();
  w.settle();
  EXPECT_FALSE(w.shown("accessSwitch"));
  ASSERT_TRUE(w.shown("accessAllow"));
  // The row's own `detail` gives way to an explanation of what is missing, although the QML above
  // still sets it.
  EXPECT_EQ(w.text("accessDetail"), "Needs an X11 session that allows it.");
  EXPECT_EQ(w.text("accessAllow"), QString::fromUtf8("Allow…"));
  // The count is taken just before the click because the steps above have already refreshed the
  // permissions; only the increase matters.
  const int before = w.host.permissions().refreshes;
  w.click("accessAllow");
  EXPECT_GT(w.host.permissions().refreshes, before) << "the request re-reads the permissions";
  // The earlier click turned sharing off. Neither losing the permission nor asking for it may turn
  // it on again.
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

// All cases run in one window, so each row sets all three states again and nothing carries over
// from the row before.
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
  // The first row lacks the permission and has sharing off as well, and the permission's text must
  // win. The second and third rows differ only in the input state, which changes the message but
  // neither title nor button. In the last row all is allowed and no frame has been published, so
  // the placeholder waits without a button, marked by a null `button`.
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
    // The button's visibility is compared in every case, but its text only where a button is
    // expected, since a null text cannot be compared.
    EXPECT_EQ(w.shown("placeholderButton"), c.button != nullptr) << c.title;
    if (c.button) {
      EXPECT_EQ(w.text("placeholderButton"), c.button);
    }
  }

  // The same button raises different signals depending on the state. Without the permission it
  // must report a review request, which the QML counter records.
  w.host.permissions().screen = false;
  w.model().refreshPermissions();
  w.settle();
  w.click("placeholderButton");
  EXPECT_EQ(w.find(QStringLiteral("reviewCount"))->property("count").toInt(), 1);
  // The permission has to return first, or the placeholder would still offer the review. Sharing
  // was left on by the last case, so it is switched off here to bring up the resume button.
  w.host.permissions().screen = true;
  w.model().refreshPermissions();
  w.model().setScreenEnabled(false);
  w.settle();
  w.click("placeholderButton");
  EXPECT_TRUE(w.model().screenEnabled()) << "resume switched screen sharing back on";
}

// Three publications cover the rule: running without an image, running with one, and an image that
// is no longer running. Only the second may show the picture.
TEST(HostCapturePreview, LiveImageOnlyWhileRunningAndTheAreaTakesTheImagesAspect) {
  WindowHarness w(cards(previewCard));
  w.host.connect(phone);
  // The badge follows the running state and the placeholder follows the image, so "Sharing" and
  // the placeholder can be visible together.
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
  // This only proves that something other than the empty area's fill is drawn at the centre; the
  // tests further down compare the picture itself.
  EXPECT_NE(drawn.pixelColor(centre.toPoint()), QColor(themeColors::subtleFill.light))
      << "the frame is drawn";

  w.preview().publish(testPattern(1280, 720), false, std::string("The display went away."));
  w.settle();
  EXPECT_TRUE(w.shown("previewPlaceholder")) << "an image but no longer running: the placeholder";
  EXPECT_EQ(w.text("sharingBadge"), "Not sharing");
  EXPECT_TRUE(w.shown("captureError"));
}

// A frame of flat blocks, sixteen across and four down, each of its own colour (blue, green, red):
// narrow enough that a picture cropped or stretched by a few pixels moves some of their edges.
constexpr int blocksAcross = 16;
// Sixteen by four gives 64 blocks, each 80 by 180 pixels in a 1280 by 720 frame.
constexpr int blocksDown = 4;
// Blue repeats every eight blocks and green rises by one step for each group of eight, so no two
// of the 64 blocks share a colour. Block 9 gets blue 30 + 28 = 58, green 40 + 25 = 65 and, being
// odd, red 35. Red alternates, so blocks side by side in a row differ strongly, far beyond the
// tolerance of `near`.
std::array<std::uint8_t, 3> blockColour(int block) {
  return {static_cast<std::uint8_t>(30 + (block % 8) * 28),
          static_cast<std::uint8_t>(40 + (block / 8) * 25),
          static_cast<std::uint8_t>(block % 2 == 0 ? 220 : 35)};
}
// Blocks are numbered row by row. In a 1280 by 720 frame the point (100, 200) has row 200 * 4 /
// 720 = 1 and column 100 * 16 / 1280 = 1, so it lies in block 17. The point must be inside the
// frame: an x equal to the width would give column 16, which is the first block of the next row.
int blockAt(double x, double y, int width, int height) {
  return static_cast<int>(y * blocksDown / height) * blocksAcross +
         static_cast<int>(x * blocksAcross / width);
}
// The pixels are written in the byte order blue, green, red, alpha, which is also the order of
// `blockColour`, so a colour can be copied in as it is.
std::shared_ptr<const YUV420Image> blocksFrame(int width, int height) {
  auto pixels = BGRAImage::blank(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto colour = blockColour(blockAt(x, y, width, height));
      std::copy(colour.begin(), colour.end(), pixels.row(y) + x * 4);
      pixels.row(y)[x * 4 + 3] = 255;
    }
  }
  return planesOf(pixels);
}
// The size is fixed so that frames published one after another keep the same aspect, and the
// preview area does not change between them.
std::shared_ptr<const YUV420Image> flatFrame(std::uint8_t blue, std::uint8_t green,
                                             std::uint8_t red) {
  auto pixels = BGRAImage::blank(1280, 720);
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      std::uint8_t* pixel = pixels.row(y) + x * 4;
      pixel[0] = blue;
      pixel[1] = green;
      pixel[2] = red;
      pixel[3] = 255;
    }
  }
  return planesOf(pixels);
}
// `colour` is in the order blue, green, red. The tolerance leaves room for rounding on the way
// through YUV and back, and stays well below the steps between the test colours.
bool near(QColor drawn, std::array<std::uint8_t, 3> colour, int tolerance = 6) {
  return std::abs(drawn.blue() - colour[0]) <= tolerance &&
         std::abs(drawn.green() - colour[1]) <= tolerance &&
         std::abs(drawn.red() - colour[2]) <= tolerance;
}

TEST(HostCapturePreview, TheDrawnPreviewIsTheFrameAtTheSizeItIsShown) {
  WindowHarness w(cards(previewCard));
  w.host.connect(phone);
  constexpr int frameWidth = 1280;
  constexpr int frameHeight = 720;
  w.preview().publish(blocksFrame(frameWidth, frameHeight), true);
  const QImage drawn = w.grab();
  auto* area = w.item(QStringLiteral("previewArea"));
  // The fitted rectangle is computed in the area's own coordinates and then moved to the scene,
  // because the grabbed image covers the whole window.
  const QRectF shown = area->mapRectToScene(
      fittedRect(QSizeF(frameWidth, frameHeight), QRectF(0, 0, area->width(), area->height())));
  // A tiny or collapsed preview would leave too few pixels for the comparison to mean anything.
  ASSERT_GT(shown.width(), 500);
  // Inside the border and the rounded corners, every drawn pixel whose part of the frame lies in
  // one block has that block's colour: the whole frame, fitted, neither cropped nor shifted.
  const double scale = frameWidth / shown.width();
  int compared = 0;
  int wrong = 0;
  for (int y = static_cast<int>(shown.top()) + 3; y < static_cast<int>(shown.bottom()) - 3; ++y) {
    for (int x = static_cast<int>(shown.left()) + 3; x < static_cast<int>(shown.right()) - 3; ++x) {
      const bool corner = (x < shown.left() + 12 || x > shown.right() - 12) &&
                          (y < shown.top() + 12 || y > shown.bottom() - 12);
      if (corner) continue;
      // The half pixel moves from the corner of the drawn pixel to its centre before it is mapped
      // into the frame.
      const double frameX = (x + 0.5 - shown.left()) * scale;
      const double frameY = (y + 0.5 - shown.top()) * scale;
      const int block = blockAt(frameX, frameY, frameWidth, frameHeight);
      // At a scale of 2.13 this is about 6.3 frame pixels to each side.
      const double reach = 2 * scale + 2;  // the filter's reach, in frame pixels
      bool inside = true;
      // Testing the four corners of the square around the point is enough, because a block is a
      // rectangle: if all four lie in it, so does the rest. The clamp keeps points near the
      // frame's edge inside it, where `blockAt` is valid.
      for (const double dy : {-reach, reach}) {
        for (const double dx : {-reach, reach}) {
          inside = inside && blockAt(std::clamp(frameX + dx, 0.0, frameWidth - 1.0),
                                     std::clamp(frameY + dy, 0.0, frameHeight - 1.0), frameWidth,
                                     frameHeight) == block;
        }
      }
      if (!inside) continue;
      ++compared;
      if (!near(drawn.pixelColor(x, y), blockColour(block))) {
        // Only the first three wrong pixels are reported one by one; the total is checked after
        // the loops.
        if (++wrong <= 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << " of block " << block << " drawn as "
                        << drawn.pixelColor(x, y).name().toStdString();
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // Without this lower bound, skipping nearly all pixels as too close to a block edge would let
  // the test pass.
  EXPECT_GT(compared, static_cast<int>(shown.width() * shown.height() / 2));
}

// The first frame is drawn before the window hides, so there is an old picture that could wrongly
// come back. The green frame in between is overtaken while hidden, so showing it would be wrong as
// well.
TEST(HostCapturePreview, AHiddenWindowShowsTheNewestFrameWhenShownAgain) {
  WindowHarness w(cards(previewCard));
  w.host.connect(phone);
  const std::array<std::uint8_t, 3> first{200, 40, 40};
  const std::array<std::uint8_t, 3> newest{40, 40, 200};
  w.preview().publish(flatFrame(first[0], first[1], first[2]), true);
  auto* area = w.item(QStringLiteral("previewArea"));
  // The centre is worked out anew for each grab, so it still fits if the layout moves when the
  // window returns.
  const auto centre = [&] {
    return area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
  };
  ASSERT_TRUE(near(w.grab().pixelColor(centre()), first));

  w.window().hide();
  w.settle();
  w.preview().publish(flatFrame(40, 200, 40), true);
  w.settle();
  w.preview().publish(flatFrame(newest[0], newest[1], newest[2]), true);
  w.settle();
  w.window().show();
  const QColor drawn = w.grab().pixelColor(centre());
  EXPECT_TRUE(near(drawn, newest)) << drawn.name().toStdString();
}

// The changed blocks become few frame areas that cover them all, inside the frame.
TEST(HostCapturePreview, ChangedBlocksBecomeFewAreasThatCoverThem) {
  // A 70 x 40 frame: 5 blocks across (the last 6 pixels wide), 3 rows (the last 8 high).
  const auto blocks = [](std::initializer_list<std::pair<int, int>> changed) {
    // Five columns by three rows, stored row by row, so block (4, 2) is flag 2 * 5 + 4 = 14, the
    // last one.
    std::vector<bool> flags(15);
    for (const auto& [column, row] : changed)
      flags[static_cast<std::size_t>(row * 5 + column)] = true;
    return flags;
  };
  // Areas are left, top, right, bottom, with the last two just past the area: block (1, 1) is {16,
  // 16, 32, 32}. An empty list and no list mean different things: the first says that nothing
  // needs drawing, the second that the changes are unknown. No flags at all, or 16 flags where
  // this frame has 15 blocks, must give the second.
  const struct {
    const char* name;
    std::vector<bool> changed;
    std::optional<std::vector<PixelArea>> expected;
  } cases[] = {
      {"nothing changed", blocks({}), std::vector<PixelArea>{}},
      {"one block", blocks({{1, 1}}), std::vector<PixelArea>{{16, 16, 32, 32}}},
      {"a square", blocks({{1, 0}, {2, 0}, {1, 1}, {2, 1}}),
       std::vector<PixelArea>{{16, 0, 48, 32}}},
      {"the last blocks, cut by the frame's edges", blocks({{4, 2}, {3, 2}}),
       std::vector<PixelArea>{{48, 32, 70, 40}}},
      {"a short gap is bridged", blocks({{0, 0}, {3, 0}}), std::vector<PixelArea>{{0, 0, 64, 16}}},
      {"rows that change alike are one area, others their own",
       blocks({{0, 0}, {0, 1}, {0, 2}, {1, 2}}),
       std::vector<PixelArea>{{0, 0, 16, 32}, {0, 32, 32, 40}}},
      {"any block may have changed", {}, std::nullopt},
      {"a list for another size", std::vector<bool>(16, true), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto areas = changedFrameAreas(c.changed, 70, 40);
    // This must stop the test on a mismatch, because the comparison below dereferences both values
    // once `areas` holds one.
    ASSERT_EQ(areas.has_value(), c.expected.has_value());
    if (areas) {
      EXPECT_EQ(*areas, *c.expected);
    }
  }

  // Scattered changes of a whole screen: every changed block lies in an area, and areas stay few.
  std::mt19937 random(5);
  // The generator has a fixed seed and a standard sequence, so a failing round can be repeated.
  for (int round = 0; round < 20; ++round) {
    std::vector<bool> changed(80 * 45);
    // The loop conditions draw a new limit on each pass, so the spots have ragged edges. A limit
    // is at most 4 past the start, and the starts stop at column 75 and row 40, so a spot never
    // leaves the grid of 80 by 45.
    for (int spot = 0; spot < 6; ++spot) {
      const int column = static_cast<int>(random() % 76);
      const int row = static_cast<int>(random() % 41);
      for (int y = row; y < row + static_cast<int>(random() % 5); ++y) {
        for (int x = column; x < column + static_cast<int>(random() % 5); ++x)
          changed[y * 80 + x] = true;
      }
    }
    const auto areas = changedFrameAreas(changed, 1280, 720);
    ASSERT_TRUE(areas);
    EXPECT_LE(areas->size(), 30u);
    for (int row = 0; row < 45; ++row) {
      for (int column = 0; column < 80; ++column) {
        if (!changed[row * 80 + column]) continue;
        // One single area has to hold the whole block; two areas that each cover half of it do not
        // count.
        const bool covered = std::any_of(areas->begin(), areas->end(), [&](const PixelArea& area) {
          return area.left <= column * 16 && area.right >= column * 16 + 16 &&
                 area.top <= row * 16 && area.bottom >= row * 16 + 16;
        });
        EXPECT_TRUE(covered) << "block " << column << "," << row;
      }
    }
  }
}

// A picture of pixels that all differ from their neighbours, so that any pixel of the preview
// drawn from the wrong part or the wrong version of the frame shows.
BGRAImage noisePixels(int width, int height, std::uint32_t seed) {
  auto pixels = BGRAImage::blank(width, height);
  // The unsigned arithmetic wraps by definition, so a seed gives the same picture on every run.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& byte : pixels.bytes) {
    state = state * 1664525u + 1013904223u;
    // The high byte is taken because the low bits of such a generator repeat after short periods.
    // The alpha byte becomes noise as well, which is harmless to the comparison below, as it looks
    // at three bytes per pixel.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return pixels;
}

// Paints `area` of `pixels` with new noise, and flags the 16-pixel blocks it touches in `blocks`.
void repaint(BGRAImage& pixels, PixelArea area, std::uint32_t seed, std::vector<bool>& blocks) {
  // The noise picture is exactly as large as the area, so its row y - area.top belongs to row y of
  // the target. Whole noise rows are copied, which relies on a stride of four bytes per pixel
  // without padding.
  const BGRAImage noise = noisePixels(area.right - area.left, area.bottom - area.top, seed);
  for (int y = area.top; y < area.bottom; ++y) {
    std::copy_n(noise.row(y - area.top), noise.stride, pixels.row(y) + area.left * 4);
  }
  const int columns = (pixels.width + 15) / 16;
  // The start rounds down and the end rounds up, so blocks touched only in part are flagged too.
  // The area {573, 313, 707, 447} flags columns 35 to 44 and rows 19 to 27. `blocks` must already
  // have one flag for each block of the picture.
  for (int row = area.top / 16; row < (area.bottom + 15) / 16; ++row) {
    for (int column = area.left / 16; column < (area.right + 15) / 16; ++column) {
      blocks[static_cast<std::size_t>(row * columns + column)] = true;
    }
  }
}

// The pixels of the preview, inside its border and rounded corners, that differ from a whole
// conversion of `frame` at the size the preview shows it.
int differingPixels(WindowHarness& w, const YUV420Image& frame) {
  auto* area = w.item(QStringLiteral("previewArea"));
  const qreal ratio = w.window().effectiveDevicePixelRatio();
  // The rectangle is snapped so that its edges fall on whole device pixels; the expected picture
  // then has a whole size and lines up with the grabbed one pixel for pixel.
  const QRectF scene = snappedToDevicePixels(
      area->mapRectToScene(fittedRect(QSizeF(frame.width, frame.height),
                                      QRectF(0, 0, area->width(), area->height()))),
      ratio);
  const int width = static_cast<int>(std::lround(scene.width() * ratio));
  const int height = static_cast<int>(std::lround(scene.height() * ratio));
  BGRAImage expected = PreviewPixels::blankTarget(width, height);
  // A new converter draws the whole frame each time, so the expected picture cannot inherit
  // anything from earlier frames.
  PreviewPixels converter;
  if (!converter.draw(frame, expected)) {
    ADD_FAILURE() << "the frame cannot be converted";
    // A negative count makes the caller's comparison with 0 fail too.
    return -1;
  }
  // Gives four bytes per pixel, which on a little-endian machine lie in the order blue, green,
  // red, as in the expected picture, so the bytes can be compared directly.
  const QImage drawn = w.grab().convertToFormat(QImage::Format_RGB32);
  const int left = static_cast<int>(std::lround(scene.left() * ratio));
  const int top = static_cast<int>(std::lround(scene.top() * ratio));
  // Border and corner are given in logical pixels and scaled to device pixels, rounded up: a ratio
  // of 1.5 gives 3 and 18.
  const int border = static_cast<int>(std::ceil(2 * ratio));
  const int corner = static_cast<int>(std::ceil(12 * ratio));
  int differing = 0;
  for (int y = border; y < height - border; ++y) {
    const auto* shown = reinterpret_cast<const std::uint8_t*>(drawn.constScanLine(top + y));
    for (int x = border; x < width - border; ++x) {
      if ((x < corner || x >= width - corner) && (y < corner || y >= height - corner)) continue;
      const std::uint8_t* want = expected.row(y) + x * 4;
      const std::uint8_t* got = shown + (left + x) * 4;
      // The fourth byte is left out, since it carries no colour. The other three must match
      // exactly, without the tolerance used for the flat blocks.
      if (std::equal(want, want + 3, got)) continue;
      if (++differing <= 3) {
        ADD_FAILURE() << "pixel " << x << "," << y << " of " << width << "x" << height
                      << " drawn as " << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                      << " instead of " << int(want[0]) << "," << int(want[1]) << ","
                      << int(want[2]);
      }
    }
  }
  return differing;
}

// However the frames change, and whatever the preview missed while hidden or resized, it always
// shows exactly the newest frame.
TEST(HostCapturePreview, AfterAnySequenceOfChangesThePreviewIsTheNewestFrame) {
  WindowHarness w(cards(previewCard));
  w.host.connect(phone);
  // This picture lives through all the steps: each one paints over part of it, so an area that the
  // preview once failed to update stays wrong and shows up in later steps too.
  BGRAImage pixels = noisePixels(1280, 720, 1);
  w.preview().publish(planesOf(pixels), true);
  ASSERT_EQ(differingPixels(w, *w.preview().image), 0);

  // Names what happens around a step's publication. The resize and the new frame size last beyond
  // their own step, so the order of the steps matters: the ones that follow run at that width or
  // size.
  enum class Around { nothing, hidden, missedOne, resized, newSize, unknownChanges };
  const struct {
    const char* name;
    std::vector<PixelArea> changes;
    Around around;
  } steps[] = {
      {"a square in the middle", {{573, 313, 707, 447}}, Around::nothing},
      {"two changes far apart in the same rows",
       {{8, 5, 40, 37}, {1190, 20, 1270, 50}},
       Around::nothing},
      {"the bottom right corner", {{1250, 700, 1280, 720}}, Around::nothing},
      {"a line across the top", {{0, 0, 1280, 3}}, Around::nothing},
      {"a change not on block edges", {{301, 123, 333, 190}}, Around::nothing},
      {"two changes while the window is hidden",
       {{100, 100, 180, 140}, {900, 600, 960, 700}},
       Around::hidden},
      {"a publication missed before this one", {{400, 200, 420, 220}}, Around::missedOne},
      {"a change after a resize to an odd width", {{640, 360, 660, 380}}, Around::resized},
      {"a change after it", {{16, 16, 48, 48}}, Around::nothing},
      {"changes not known", {{700, 500, 760, 560}}, Around::unknownChanges},
      {"a frame of another size and the same shape", {{0, 0, 16, 16}}, Around::newSize},
      {"a change of that size", {{900, 500, 1000, 576}}, Around::nothing},
  };
  std::uint32_t seed = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The whole picture is new here, yet the flags published below name only the step's small
    // area. The preview has to notice the new size instead of relying on the list. 1024 by 576 has
    // the same shape as 1280 by 720, so the shown area gives no hint.
    if (step.around == Around::newSize) pixels = noisePixels(1024, 576, ++seed);
    if (step.around == Around::resized) {
      w.item(QStringLiteral("column"))->setWidth(481);
      w.settle();
    }
    // Partial blocks at the right and bottom edges count as whole ones: 1280 by 720 needs 80 * 45
    // = 3600 flags.
    std::vector<bool> blocks(static_cast<std::size_t>((pixels.width + 15) / 16) *
                             ((pixels.height + 15) / 16));
    // Each publication lists only its own change. When several come in a row, drawing just the
    // last list would lose the earlier ones.
    const auto changeAndPublish = [&](const PixelArea& area) {
      std::vector<bool> only(blocks.size());
      repaint(pixels, area, ++seed, only);
      w.preview().publishChange(planesOf(pixels), only);
    };
    switch (step.around) {
      case Around::hidden:
        // Both publications arrive while nothing is drawn, so on return the preview must make up
        // for both areas, not only for the second.
        w.window().hide();
        w.settle();
        for (const PixelArea& area : step.changes) changeAndPublish(area);
        w.settle();
        w.window().show();
        break;
      case Around::missedOne:
        // The preview changed and was replaced again before the item heard of it.
        repaint(pixels, {1100, 10, 1150, 60}, ++seed, blocks);
        // Image and number are replaced directly, without a publish call. The flags of this
        // repaint stay in `blocks` and are not passed on, so the next change list says nothing of
        // this area.
        w.preview().image = planesOf(pixels);
        ++w.preview().number;
        for (const PixelArea& area : step.changes) changeAndPublish(area);
        break;
      case Around::unknownChanges:
        for (const PixelArea& area : step.changes) repaint(pixels, area, ++seed, blocks);
        // An empty list means that any block may have changed, so the flags gathered in `blocks`
        // are deliberately not handed over.
        w.preview().publishChange(planesOf(pixels), {});
        break;
      // Also serves the resize and the new frame size, whose preparation was done above. All
      // changes of the step go out in one publication with their flags combined.
      default:
        for (const PixelArea& area : step.changes) repaint(pixels, area, ++seed, blocks);
        w.preview().publishChange(planesOf(pixels), blocks);
        break;
    }
    w.settle();
    EXPECT_EQ(differingPixels(w, *w.preview().image), 0);
  }
}

// The image's shape wins over the display's size, the display's size is used without an image, and
// a size that is not positive in both directions falls back to 1.6. As 2560 by 1600 is itself 1.6,
// only the 1920 by 1080 case shows that the display's size is really used.
TEST(HostCapturePreview, AspectRatioRule) {
  const YUV420Image image = YUV420Image::blank(1280, 720);
  EXPECT_NEAR(previewAspectRatio(&image, {2560, 1600}), 1280.0 / 720.0, 1e-9);
  EXPECT_NEAR(previewAspectRatio(nullptr, {2560, 1600}), 1.6, 1e-9);
  EXPECT_NEAR(previewAspectRatio(nullptr, {1920, 1080}), 1920.0 / 1080.0, 1e-9);
  EXPECT_EQ(previewAspectRatio(nullptr, {0, 1080}), 1.6);
  EXPECT_EQ(previewAspectRatio(nullptr, {1920, 0}), 1.6);
  EXPECT_EQ(previewAspectRatio(nullptr, {-5, -5}), 1.6);

  // Halving 1280 by 720 fills the width of 640 and leaves a height of 360, centred at (640 - 360)
  // / 2 = 140. The tall frame does the same sideways, and an empty frame must give an empty
  // rectangle.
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
  // The active badge adds one for each visible checkmark and the quiet one takes away ten, so a
  // mark on the wrong badge cannot make up for a missing one. The search also finds hidden items,
  // hence the test of visibility.
  int checkmarks = 0;
  for (auto* mark : active->findChildren<QQuickItem*>(QStringLiteral("badgeCheckmark"))) {
    checkmarks += mark->isVisible();
  }
  for (auto* mark : quiet->findChildren<QQuickItem*>(QStringLiteral("badgeCheckmark"))) {
    checkmarks -= mark->isVisible() ? 10 : 0;
  }
  EXPECT_EQ(checkmarks, 1);
}

// An absent detail and an empty one are different: an empty text still takes up its line.
TEST(HostSectionTitle, DetailLineOnlyWhenGivenEvenIfEmpty) {
  WindowHarness w(cards(R"(
    HostSectionTitle { objectName: "plain"; title: "Startup" }
    HostSectionTitle { objectName: "empty"; title: "Startup"; detail: "" }
  )"));
  // The search starts from the given title, because both titles contain an item named
  // `sectionDetail`.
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
  // The margin of 10 asks for a real extra line rather than a rounding difference.
  EXPECT_GT(wrapped->height(), brief->height() + 10);
}

// MARK: Symbols

TEST(HostSymbols, EveryNameHasAGlyphInTheFont) {
  // No window is made here, so the application that Qt's font classes need has to be set up first.
  ensureApplication();
  const QRawFont font(QString::fromLatin1(symbolFontFile), 16);
  ASSERT_TRUE(font.isValid()) << symbolFontFile;
  for (const auto& entry : symbolTable()) {
    EXPECT_TRUE(font.supportsCharacter(QChar(entry.codepoint))) << entry.name;
  }
  // The loop above would still pass if an entry vanished from the table, so a few names are looked
  // up on their own.
  for (const char* name : {"display", "iphone", "mic", "gearshape", "questionmark.circle"}) {
    EXPECT_TRUE(symbolCodepoint(name)) << name;
  }
}

TEST(HostSymbols, AnUnknownNameIsReported) {
  ensureApplication();
  HostSymbols symbols;
  {
    // The warning is expected only inside this block; the collected ones are read after it closes.
    // Exactly one must be there, and it must contain the unknown name.
    ExpectWarnings expect;
    EXPECT_TRUE(symbols.glyph(QStringLiteral("sparkles")).isEmpty());
  }
  const auto warnings = takeExpectedWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings.front().find("sparkles"), std::string::npos);
  // A known name looked up by the same object still gives a glyph after the failed lookup.
  EXPECT_FALSE(symbols.glyph(QStringLiteral("checkmark")).isEmpty());
}

}  // namespace
}  // namespace tessavue::testing
