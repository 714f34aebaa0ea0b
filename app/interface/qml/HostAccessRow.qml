import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// One permission-aware switch row. While `authorized` the switch shows `checked` and asks for a
// change through `changeRequested`; without the permission it offers "Allow…" (`grantRequested`)
// and the switch is not there to be changed.
RowLayout {
    id: root
    property string title
    property string detail
    property string symbol
    property bool authorized: true
    property bool checked: false
    signal changeRequested(bool value)
    signal grantRequested()

    Layout.fillWidth: true
    Layout.margins: 14
    spacing: 12

    HostRowIcon {
        symbol: root.symbol
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 5

        HostText {
            Layout.fillWidth: true
            text: root.title
            size: 12
            font.weight: Font.Medium
        }
        HostText {
            objectName: "accessDetail"
            Layout.fillWidth: true
            text: root.authorized ? root.detail : "Needs an X11 session that allows it."
            size: 11
            wrapMode: Text.Wrap
            color: HostTheme.tertiaryText
        }
    }
    Item {
        Layout.minimumWidth: 8
        Layout.preferredWidth: 8
    }
    HostSwitch {
        objectName: "accessSwitch"
        visible: root.authorized
        on: root.checked
        Accessible.name: root.title
        onChangeRequested: value => root.changeRequested(value)
    }
    HostButton {
        objectName: "accessAllow"
        visible: !root.authorized
        text: "Allow…"
        Accessible.name: "Allow " + root.title
        onClicked: root.grantRequested()
    }
}
