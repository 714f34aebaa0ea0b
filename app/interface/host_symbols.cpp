/*
 * Maps the pages' symbol names to characters of an icon font and loads that font. A page needs two
 * things from here that are obtained separately: the character from glyph(), looked up in the
 * table, and the family to draw it in, which loadFont() supplies when the object is constructed.
 * The font's outcome is shared by the whole process, while each glyph lookup stands alone.
 */
#include "app/interface/host_symbols.hpp"

#include <QFontDatabase>
#include <QStringList>
#include <QtDebug>
#include <algorithm>

namespace tessavue {

// Built on first use and kept for the process, so references to it stay valid. The names are views
// of string literals and need no owner.
const std::vector<SymbolGlyph>& symbolTable() {
  // Material Icons codepoints (the font's own ligature names in the comments).
  static const std::vector<SymbolGlyph> table = {
      {"arrow.clockwise", 0xe5d5},              // refresh
      {"arrow.right", 0xe5c8},                  // arrow_forward
      {"arrow.triangle.2.circlepath", 0xe627},  // sync
      {"checkmark", 0xe5ca},                    // check
      {"checkmark.circle", 0xe92d},             // check_circle_outline
      {"chevron.down", 0xe5cf},                 // expand_more
      {"chevron.right", 0xe5cc},                // chevron_right
      {"clock", 0xe8b5},                        // schedule
      {"cursorarrow", 0xe323},                  // mouse
      {"display", 0xe30c},                      // desktop_windows
      {"display.and.arrow.down", 0xeb71},       // install_desktop
      {"exclamationmark.circle", 0xe001},       // error_outline
      {"exclamationmark.triangle", 0xf083},     // warning_amber
      {"gearshape", 0xe8b8},                    // settings
      {"info.circle", 0xe88f},                  // info_outline
      {"iphone", 0xe325},                       // phone_iphone
      {"laptopcomputer.and.iphone", 0xe1b1},    // devices
      {"lock", 0xe899},                         // lock_outline
      {"mic", 0xe02a},                          // mic_none
      {"pause.circle", 0xe036},                 // pause_circle_outline
      {"power", 0xe8ac},                        // power_settings_new
      {"questionmark.circle", 0xe8fd},          // help_outline
      {"speaker.wave.2", 0xe050},               // volume_up
      {"video", 0xe04b},                        // videocam
      {"wifi", 0xe63e},                         // wifi
  };
  return table;
}

std::optional<char16_t> symbolCodepoint(std::string_view name) {
  const auto& table = symbolTable();
  // A linear search, so a lookup doesn't depend on the table's order; if a name were entered
  // twice, the first entry would win.
  const auto found = std::find_if(table.begin(), table.end(),
                                  [name](const SymbolGlyph& entry) { return entry.name == name; });
  if (found == table.end()) return std::nullopt;
  return found->codepoint;
}

QString HostSymbols::loadFont() {
  // The initialiser runs on the first call only, so a failure is remembered too: later calls
  // return the same empty family without another attempt or warning. Qt's font database needs the
  // application object to exist by then.
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(symbolFontFile));
    if (id < 0) {
      qWarning("The symbol font %s could not be loaded; symbols will be blank.", symbolFontFile);
      return QString();
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    // One font file can register several families; the first is used.
    return families.isEmpty() ? QString() : families.front();
  }();
  return family;
}

HostSymbols::HostSymbols(QObject* parent) : QObject(parent), family(loadFont()) {}

QString HostSymbols::glyph(const QString& name) const {
  const QByteArray utf8 = name.toUtf8();
  const auto codepoint = symbolCodepoint(std::string_view(utf8.constData(), utf8.size()));
  if (!codepoint) {
    // Unlike the font warning, this one repeats with every lookup of an unknown name.
    qWarning("Unknown symbol name \"%s\"", utf8.constData());
    return QString();
  }
  // Every codepoint in the table fits in 16 bits, so one QChar holds it: "wifi" gives the single
  // character 0xe63e.
  return QString(QChar(*codepoint));
}

}  // namespace tessavue
