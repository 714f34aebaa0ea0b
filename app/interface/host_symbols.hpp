#pragma once

// The window's symbols by the names the pages use, drawn from the Material Icons font: one table,
// so a page that names a symbol nobody mapped is caught by the tests instead of showing a blank.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

namespace tessavue {

struct SymbolGlyph {
  std::string_view name;
  char16_t codepoint;
};

// Every symbol of the window and the tray, in name order.
const std::vector<SymbolGlyph>& symbolTable();
// The glyph's codepoint; nothing for a name the table lacks.
std::optional<char16_t> symbolCodepoint(std::string_view name);

// Where the Material Icons font is installed by Debian's fonts-material-design-icons-iconfont.
inline constexpr const char* symbolFontFile =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

class HostSymbols final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // The font family that holds the glyphs; empty when the font could not be loaded.
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

 public:
  explicit HostSymbols(QObject* parent = nullptr);

  QString fontFamily() const { return family; }
  // The glyph of `name` as text in `fontFamily`; an unknown name is reported as a warning and
  // draws nothing.
  Q_INVOKABLE QString glyph(const QString& name) const;

  // Loads the font once for the process; returns its family or an empty string.
  static QString loadFont();

 private:
  QString family;
};

}  // namespace tessavue
