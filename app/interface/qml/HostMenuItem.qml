import QtQuick
import QtQuick.Controls.Basic
import Tessavue.Interface

// A menu item that takes no room while it is not `shown`.
MenuItem {
    id: root
    property bool shown: true

    visible: shown
    height: shown ? implicitHeight : 0
    font.family: HostTheme.fontFamily
    font.pixelSize: 13
}
