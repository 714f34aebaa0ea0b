import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// A text with its symbol before it, both in one colour and size.
RowLayout {
    id: root
    property string text
    property string symbol
    property real size: 12
    property color color: HostTheme.primaryText
    property bool wraps: false

    spacing: 6

    HostSymbol {
        Layout.alignment: root.wraps ? Qt.AlignTop : Qt.AlignVCenter
        name: root.symbol
        size: root.size + 1
        color: root.color
    }
    HostText {
        Layout.fillWidth: root.wraps
        text: root.text
        size: root.size
        color: root.color
        wrapMode: root.wraps ? Text.Wrap : Text.NoWrap
    }
}
