import QtQuick
import QtQuick.Controls.Basic
import Tessavue.Interface

// An item of the window's menus, in the window's font; while not `shown` it takes no room and the
// arrow keys pass over it. The item under the pointer or the arrow keys is filled with the accent,
// its text in the panel's colour, so it shows on the menu's pale ground.
MenuItem {
    property bool shown: true

    visible: shown
    enabled: shown
    height: shown ? implicitHeight : 0
    font.family: HostTheme.fontFamily
    font.pixelSize: 13
    palette.light: HostTheme.accent
    palette.midlight: Qt.darker(HostTheme.accent, 1.15)
    palette.windowText: highlighted || down ? HostTheme.panel : HostTheme.primaryText
}
