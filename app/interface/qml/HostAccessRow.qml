import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// One permission-aware switch row. While `authorized` the switch shows `checked` and asks for a
// change through `changeRequested`; without the permission it offers "Allow…" (`grantRequested`)
// and the switch is not there to be changed.
//
// Placed by anchors rather than a row layout: the detail wraps, and a row layout kept the height
// the text had at an earlier, narrower width, so the tile and the switch sat below the centre.
Item {
    id: root
    property string title
    property string detail
    property string symbol
    property bool authorized: true
    property bool checked: false
    signal changeRequested(bool value)
    signal grantRequested()

    readonly property real textSpacing: 12
    readonly property real controlSpacing: 8

    Layout.fillWidth: true
    Layout.margins: 14
    implicitWidth: icon.width + textSpacing + texts.implicitWidth + controlSpacing + control.width
    implicitHeight: Math.max(icon.height, texts.implicitHeight, control.height)

    HostRowIcon {
        id: icon
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        symbol: root.symbol
    }
    Column {
        id: texts
        anchors.left: icon.right
        anchors.leftMargin: root.textSpacing
        anchors.right: control.left
        anchors.rightMargin: root.controlSpacing
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5

        HostText {
            width: parent.width
            text: root.title
            size: 12
            font.weight: Font.Medium
        }
        HostText {
            objectName: "accessDetail"
            width: parent.width
            text: root.authorized ? root.detail : "Needs an X11 session that allows it."
            size: 11
            wrapMode: Text.Wrap
            color: HostTheme.tertiaryText
        }
    }
    Item {
        id: control
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: root.authorized ? toggle.implicitWidth : allow.implicitWidth
        height: root.authorized ? toggle.implicitHeight : allow.implicitHeight

        HostSwitch {
            id: toggle
            objectName: "accessSwitch"
            anchors.fill: parent
            visible: root.authorized
            on: root.checked
            Accessible.name: root.title
            onChangeRequested: value => root.changeRequested(value)
        }
        HostButton {
            id: allow
            objectName: "accessAllow"
            anchors.fill: parent
            visible: !root.authorized
            text: "Allow…"
            Accessible.name: "Allow " + root.title
            onClicked: root.grantRequested()
        }
    }
}
