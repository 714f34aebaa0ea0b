import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// A small status capsule. It is as wide as its text, never stretched by the card it sits in.
Rectangle {
    id: root
    property string text
    property bool active: true

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 10
    width: implicitWidth
    height: implicitHeight
    Layout.fillWidth: false
    Layout.maximumWidth: implicitWidth
    Layout.preferredWidth: implicitWidth
    radius: 5
    color: active ? HostTheme.accentSoft : HostTheme.subtleFill

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5

        HostSymbol {
            objectName: "badgeCheckmark"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.active
            name: "checkmark"
            size: 9
            font.weight: Font.DemiBold
            color: HostTheme.accent
        }
        HostText {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            size: 10
            font.weight: Font.Medium
            color: root.active ? HostTheme.accent : HostTheme.secondaryText
        }
    }
}
