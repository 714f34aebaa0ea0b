import QtQuick
import Tessavue.Interface

// One character of the pairing code on its tile; `trailing` is the space after the tile.
Item {
    id: root
    property string character
    property real trailing: 0

    implicitWidth: 42 + trailing
    implicitHeight: 53
    Accessible.ignored: true

    Rectangle {
        width: 42
        height: 53
        radius: 8
        color: HostTheme.subtleFill
        border.width: 1
        border.color: HostTheme.border

        HostText {
            anchors.centerIn: parent
            text: root.character
            size: 26
            font.family: HostTheme.monospacedFamily
            font.weight: Font.Medium
        }
    }
}
