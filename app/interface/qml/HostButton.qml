import QtQuick
import QtQuick.Controls.Basic
import Tessavue.Interface

// The window's buttons. `kind`: "bordered" (a standard bezelled button), "prominent" (filled
// with the accent, for the primary action), "borderless" (the label alone in the accent colour)
// or "plain" (the label alone, whole label clickable). `small` is the small control size.
// `symbol` puts a symbol before the text.
Button {
    id: root
    property string kind: "bordered"
    property bool small: false
    property string symbol
    property color labelColor: kind === "prominent" ? (HostTheme.dark ? "#16241c" : "#ffffff")
                             : kind === "borderless" ? HostTheme.accent
                             : HostTheme.primaryText
    readonly property bool bezelled: kind === "bordered" || kind === "prominent"

    font.family: HostTheme.fontFamily
    font.pixelSize: small ? 11 : 13
    padding: 0
    leftPadding: bezelled ? (small ? 9 : 12) : 0
    rightPadding: leftPadding
    topPadding: bezelled ? (small ? 3 : 5) : 0
    bottomPadding: topPadding
    hoverEnabled: true
    Accessible.name: text
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    HostFocusRing {
        shown: root.visualFocus
        cornerRadius: root.bezelled ? 6 : 3
    }

    contentItem: Row {
        spacing: 5
        opacity: root.enabled ? 1.0 : 0.45

        HostSymbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.symbol.length > 0
            name: root.symbol
            size: root.font.pixelSize + 1
            color: root.labelColor
        }
        HostText {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            size: root.font.pixelSize
            font.weight: root.kind === "prominent" ? Font.DemiBold : Font.Normal
            color: root.labelColor
        }
    }

    background: Rectangle {
        visible: root.bezelled
        implicitHeight: root.small ? 22 : 28
        radius: 6
        color: root.kind === "prominent"
               ? (root.down ? Qt.darker(HostTheme.accent, 1.15) : HostTheme.accent)
               : (root.down ? HostTheme.subtleFill : HostTheme.panel)
        border.width: root.kind === "prominent" ? 0 : 1
        border.color: HostTheme.border
        opacity: root.enabled ? 1.0 : 0.6
    }
}
