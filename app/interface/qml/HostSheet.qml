import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tessavue.Interface

// A modal sheet over the window, open while `shown`; any way it closes reports `dismissed`.
Popup {
    id: root
    property bool shown: false
    default property alias content: body.data
    signal dismissed()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(680, parent ? parent.width - 40 : 680)
    height: Math.min(620, parent ? parent.height - 40 : 620)
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: root.dismissed()

    background: Rectangle {
        color: HostTheme.canvas
        radius: 12
        border.width: 1
        border.color: HostTheme.border
    }
    contentItem: Item {
        id: body
    }
}
