import QtQuick
import Tessavue.Interface

// A symbol in a 34 × 34 tile.
Rectangle {
    property string symbol

    implicitWidth: 34
    implicitHeight: 34
    width: 34
    height: 34
    radius: 8
    color: HostTheme.subtleFill
    border.width: 1
    border.color: HostTheme.border
    Accessible.ignored: true

    HostSymbol {
        anchors.centerIn: parent
        name: parent.symbol
        size: 16
        color: HostTheme.secondaryText
    }
}
