import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// A row on the quiet fill, inset by 18: the copy-address card and the quick-guide teaser.
Rectangle {
    id: root
    default property alias content: row.data
    property real spacing: 8

    Layout.fillWidth: true
    implicitWidth: row.implicitWidth + 36
    implicitHeight: row.implicitHeight + 36
    radius: 10
    color: HostTheme.subtleFill

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 18
        spacing: root.spacing
    }
}
