import QtQuick
import Tessavue.Interface

// Text in the window's font. `size` is the pixel size; `lineSpacing` adds that much between lines.
Text {
    id: root
    property real size: 13
    property real lineSpacing: 0

    font.family: HostTheme.fontFamily
    font.pixelSize: size
    color: HostTheme.primaryText
    lineHeightMode: lineSpacing > 0 ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: lineSpacing > 0 ? metrics.height + lineSpacing : 1.0

    FontMetrics {
        id: metrics
        font: root.font
    }
}
