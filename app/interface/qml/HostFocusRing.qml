import QtQuick
import Tessavue.Interface

// The keyboard focus mark of a control: a ring in the accent colour just outside its parent,
// while `shown` (the control took focus from the keyboard, not from a click). `cornerRadius` is
// the control's own, so the ring follows its outline at the same distance all round.
Rectangle {
    property bool shown: false
    property real cornerRadius: 6
    readonly property real gap: 3

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -gap
    radius: cornerRadius + gap
    color: "transparent"
    border.width: 2
    border.color: HostTheme.accent
    visible: shown
    z: 10
}
