import QtQuick
import Tessavue.Interface

// A symbol in the accent colour on a soft accent tile: the pairing card's and the idle panel's.
Rectangle {
    id: root
    property string symbol
    property real edge: 62
    property real symbolSize: 28

    implicitWidth: edge
    implicitHeight: edge
    color: HostTheme.accentSoft
    Accessible.ignored: true

    HostSymbol {
        objectName: "iconTileSymbol"
        anchors.centerIn: parent
        name: root.symbol
        size: root.symbolSize
        font.weight: Font.Light
        color: HostTheme.accent
    }
}
