import QtQuick
import QtQuick.Controls.Basic
import Tessavue.Interface

// An item of the window's menus, in the window's font; it takes no room while not `shown`.
MenuItem {
    property bool shown: true

    visible: shown
    height: shown ? implicitHeight : 0
    font.family: HostTheme.fontFamily
    font.pixelSize: 13
}
