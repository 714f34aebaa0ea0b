import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// An explanatory note with a symbol; long text wraps and the note grows, the symbol stays on top.
Rectangle {
    id: root
    property string text
    property string symbol: "info.circle"

    Layout.fillWidth: true
    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 28
    radius: 9
    color: HostTheme.subtleFill

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        HostSymbol {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            name: root.symbol
            size: 13
            color: HostTheme.secondaryText
        }
        HostText {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: root.text
            size: 12
            lineSpacing: 3
            wrapMode: Text.Wrap
            color: HostTheme.secondaryText
        }
    }
}
