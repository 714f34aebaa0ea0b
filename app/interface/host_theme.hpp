#pragma once

// The window's twelve colours, each with a light and a dark value, and the fonts. The scheme is
// decided afresh whenever the desktop's preference or palette changes, and every binding to a
// colour follows at once, so the window recolours without being rebuilt.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "platform/color_scheme.hpp"

class QQmlEngine;
class QJSEngine;

namespace tessavue {

struct ThemeColor {
  QRgb light;
  QRgb dark;
};

namespace themeColors {
inline constexpr ThemeColor canvas{0xFBFCFA, 0x252C28};
inline constexpr ThemeColor sidebar{0xEDF0EB, 0x202823};
inline constexpr ThemeColor panel{0xFFFFFF, 0x2B332E};
inline constexpr ThemeColor subtleFill{0xF2F4F0, 0x303A33};
inline constexpr ThemeColor primaryText{0x242A27, 0xE9EEE8};
inline constexpr ThemeColor secondaryText{0x59645D, 0xB3BEB4};
inline constexpr ThemeColor tertiaryText{0x68736A, 0x99A69B};
inline constexpr ThemeColor border{0xE0E6DE, 0x3B443D};
inline constexpr ThemeColor accent{0x236B51, 0x9BD3B4};
inline constexpr ThemeColor accentSoft{0xE4F0E6, 0x324A3C};
inline constexpr ThemeColor warning{0x896020, 0xE1C38D};
inline constexpr ThemeColor warningSoft{0xF6EEDB, 0x423B2D};
}  // namespace themeColors

// Dark only when something says dark: the desktop's stated preference first, then, when it states
// none, a dark palette. Everything else is light.
bool resolveDark(std::optional<ColorScheme> desktop, bool paletteIsDark);

class HostTheme final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool dark READ dark NOTIFY schemeChanged)
  // "light" or "dark" overrides the desktop (screenshots, tests); empty follows it.
  Q_PROPERTY(QString forcedScheme READ forcedScheme WRITE setForcedScheme NOTIFY schemeChanged)
  Q_PROPERTY(QColor canvas READ canvas NOTIFY schemeChanged)
  Q_PROPERTY(QColor sidebar READ sidebar NOTIFY schemeChanged)
  Q_PROPERTY(QColor panel READ panel NOTIFY schemeChanged)
  Q_PROPERTY(QColor subtleFill READ subtleFill NOTIFY schemeChanged)
  Q_PROPERTY(QColor primaryText READ primaryText NOTIFY schemeChanged)
  Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY schemeChanged)
  Q_PROPERTY(QColor tertiaryText READ tertiaryText NOTIFY schemeChanged)
  Q_PROPERTY(QColor border READ border NOTIFY schemeChanged)
  Q_PROPERTY(QColor accent READ accent NOTIFY schemeChanged)
  Q_PROPERTY(QColor accentSoft READ accentSoft NOTIFY schemeChanged)
  Q_PROPERTY(QColor warning READ warning NOTIFY schemeChanged)
  Q_PROPERTY(QColor warningSoft READ warningSoft NOTIFY schemeChanged)
  // Inter where installed, else the desktop's sans-serif; the monospaced face for codes.
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
  Q_PROPERTY(QString monospacedFamily READ monospacedFamily CONSTANT)

 public:
  // The process's one theme, created on first use on the main thread.
  static HostTheme& shared();
  // For the QML engine: the shared theme, which the engine does not own.
  static HostTheme* create(QQmlEngine* engine, QJSEngine* scriptEngine);

  // Follows `monitor`; until one is given, the palette alone decides. Main thread only.
  void setColorSchemeMonitor(std::unique_ptr<ColorSchemeMonitor> monitor);

  bool dark() const { return isDark; }
  QString forcedScheme() const { return forced; }
  void setForcedScheme(const QString& scheme);

  QColor resolve(const ThemeColor& color) const {
    return QColor(isDark ? color.dark : color.light);
  }
  QColor canvas() const { return resolve(themeColors::canvas); }
  QColor sidebar() const { return resolve(themeColors::sidebar); }
  QColor panel() const { return resolve(themeColors::panel); }
  QColor subtleFill() const { return resolve(themeColors::subtleFill); }
  QColor primaryText() const { return resolve(themeColors::primaryText); }
  QColor secondaryText() const { return resolve(themeColors::secondaryText); }
  QColor tertiaryText() const { return resolve(themeColors::tertiaryText); }
  QColor border() const { return resolve(themeColors::border); }
  QColor accent() const { return resolve(themeColors::accent); }
  QColor accentSoft() const { return resolve(themeColors::accentSoft); }
  QColor warning() const { return resolve(themeColors::warning); }
  QColor warningSoft() const { return resolve(themeColors::warningSoft); }
  QString fontFamily() const { return family; }
  QString monospacedFamily() const { return monospaced; }

 signals:
  void schemeChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HostTheme();
  void reevaluate();

  std::unique_ptr<ColorSchemeMonitor> monitor;
  QString forced;
  bool isDark = false;
  QString family;
  QString monospaced;
};

}  // namespace tessavue
