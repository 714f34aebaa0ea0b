import QtQuick
import Tessavue.Interface

// A symbol by its name (see host_symbols.cpp for the names); `size` is the pixel size. A name the
// table lacks is reported as a warning and draws nothing.
Text {
    property string name
    property real size: 13

    font.family: HostSymbols.fontFamily
    font.pixelSize: size
    text: name.length > 0 ? HostSymbols.glyph(name) : ""
    color: HostTheme.primaryText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
