/*
 * Decides whether the window is light or dark and tells QML when that changes. A forced scheme
 * comes first, then the desktop's preference from the monitor, then the palette's brightness.
 * Monitor changes, palette events and a newly forced scheme all meet in reevaluate(), which
 * compares the result with the current one before it signals.
 */
#include "app/interface/host_theme.hpp"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>
#include <QQmlEngine>

namespace tessavue {
namespace {

// Half way between black and white: a window background darker than this is a dark palette.
constexpr int darkPaletteLightness = 128;

bool paletteIsDark() {
  // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < darkPaletteLightness;
}

QString interfaceFamily() {
  const QString inter = QStringLiteral("Inter");
  if (QFontDatabase::families().contains(inter)) return inter;
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace

bool resolveDark(std::optional<ColorScheme> desktop, bool paletteDark) {
  if (desktop == ColorScheme::dark) return true;
  if (desktop == ColorScheme::light) return false;
  return paletteDark;
}

HostTheme::HostTheme()
    : family(interfaceFamily()),
      monospaced(QFontDatabase::systemFont(QFontDatabase::FixedFont).family()) {
  if (auto* application = QGuiApplication::instance()) application->installEventFilter(this);
  // No monitor exists yet, so the palette decides.
  isDark = resolveDark(std::nullopt, paletteIsDark());
}

HostTheme& HostTheme::shared() {
  // Lives until the process ends: QML engines and windows come and go around it.
  static auto* theme = new HostTheme();
  return *theme;
}

HostTheme* HostTheme::create(QQmlEngine*, QJSEngine*) {
  HostTheme* theme = &shared();
  // Without this the engine could delete the shared object, which other engines and C++ callers
  // still use.
  QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
  return theme;
}

void HostTheme::setColorSchemeMonitor(std::unique_ptr<ColorSchemeMonitor> next) {
  monitor = std::move(next);
  // The handler is in place before the scheme is read below, so the new monitor's later changes
  // are followed.
  if (monitor) monitor->onChanged = [this] { reevaluate(); };
  reevaluate();
}

void HostTheme::setForcedScheme(const QString& scheme) {
  // Any other text, such as "Dark" with a capital, counts as empty and returns to the desktop's
  // choice.
  const QString next =
      scheme == QLatin1String("dark") || scheme == QLatin1String("light") ? scheme : QString();
  if (next == forced) return;
  forced = next;
  reevaluate();
  // forcedScheme shares this signal and has changed even when the resulting scheme has not, a case
  // in which reevaluate() stays silent.
  emit schemeChanged();
}

bool HostTheme::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application object sees events for its other objects too, hence the check of
  // the receiver.
  if (event->type() == QEvent::ApplicationPaletteChange && watched == QGuiApplication::instance()) {
    reevaluate();
  }
  return QObject::eventFilter(watched, event);
}

void HostTheme::reevaluate() {
  bool next;
  if (!forced.isEmpty()) {
    next = forced == QLatin1String("dark");
  } else {
    next = resolveDark(monitor ? monitor->current() : std::nullopt, paletteIsDark());
  }
  if (next == isDark) return;
  isDark = next;
  emit schemeChanged();
}

}  // namespace tessavue
