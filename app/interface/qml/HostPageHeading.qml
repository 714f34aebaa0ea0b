import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// A page title with its subtitle and, at the trailing end, the controls given as children.
RowLayout {
    id: root
    property string title
    property string subtitle
    default property alias action: actionRow.data

    Layout.fillWidth: true
    spacing: 18

    ColumnLayout {
        Layout.alignment: Qt.AlignVCenter
        spacing: 7

        HostText {
            objectName: "pageTitle"
            text: root.title
            size: 27
            font.weight: Font.DemiBold
            font.letterSpacing: -0.6
            Accessible.role: Accessible.Heading
        }
        HostText {
            Layout.fillWidth: true
            text: root.subtitle
            size: 12
            wrapMode: Text.Wrap
            color: HostTheme.tertiaryText
        }
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 6
    }
    RowLayout {
        id: actionRow
        Layout.alignment: Qt.AlignVCenter
        spacing: 8
    }
}
