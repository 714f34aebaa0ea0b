import QtQuick
import Tessavue.Interface

// A link in the accent colour; clicking hands `url` to the desktop through the bridge.
HostText {
    id: root
    required property HostBridge model
    property string url

    color: HostTheme.accent
    font.underline: area.containsMouse
    Accessible.role: Accessible.Link
    Accessible.name: text
    activeFocusOnTab: true
    Keys.onReturnPressed: root.model.openExternal(root.url)
    Keys.onEnterPressed: root.model.openExternal(root.url)
    Keys.onSpacePressed: root.model.openExternal(root.url)

    HostFocusRing {
        shown: root.activeFocus
        cornerRadius: 3
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.model.openExternal(root.url)
    }
}
