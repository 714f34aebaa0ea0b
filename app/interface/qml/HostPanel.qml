import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// A bordered card. Children are stacked in a column that spans the card's full width, at its
// leading edge; the card adds no padding, so children set their own margins.
Rectangle {
    id: root
    default property alias content: body.data

    Layout.fillWidth: true
    implicitWidth: body.implicitWidth
    implicitHeight: body.implicitHeight
    color: HostTheme.panel
    radius: 11

    ColumnLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0
    }

    // Over the content, wholly inside the outline.
    Rectangle {
        anchors.fill: parent
        z: 1
        radius: root.radius
        color: "transparent"
        border.width: 1
        border.color: HostTheme.border
    }
}
