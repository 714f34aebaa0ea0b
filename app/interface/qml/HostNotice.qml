import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The warning-coloured notice strip above every page; its children are the trailing action.
Rectangle {
    id: root
    property string title
    property string message
    property string symbol
    default property alias action: actionRow.data

    Layout.fillWidth: true
    implicitWidth: row.implicitWidth + 30
    implicitHeight: row.implicitHeight + 30
    radius: 9
    color: HostTheme.warningSoft

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 15
        spacing: 12

        HostSymbol {
            Layout.alignment: Qt.AlignVCenter
            name: root.symbol
            size: 18
            color: HostTheme.warning
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 5

            HostText {
                objectName: "noticeTitle"
                Layout.fillWidth: true
                text: root.title
                size: 12
                font.weight: Font.DemiBold
                color: HostTheme.warning
            }
            HostSelectableText {
                objectName: "noticeMessage"
                Layout.fillWidth: true
                text: root.message
                size: 11
                color: HostTheme.warning
            }
        }
        RowLayout {
            id: actionRow
            Layout.alignment: Qt.AlignVCenter
            spacing: 8
        }
    }
}
