import QtQuick
import QtQuick.Controls.Basic
import Tessavue.Interface

// A switch that shows `on` (the model's state) and asks for a change through `changeRequested`.
// It never keeps a position of its own: after a click it shows `on` again at once, so a change
// the model refuses snaps back and an accepted one arrives with the model's next state.
Switch {
    id: root
    property bool on: false
    signal changeRequested(bool value)

    checked: on
    onToggled: {
        const wanted = checked;
        checked = Qt.binding(function () { return root.on; });
        root.changeRequested(wanted);
    }
    // Space toggles as for every switch; Return and Enter as well.
    Keys.onReturnPressed: root.keyToggle()
    Keys.onEnterPressed: root.keyToggle()
    function keyToggle() {
        toggle();
        toggled();
    }

    HostFocusRing {
        shown: root.visualFocus
        cornerRadius: 9
    }

    padding: 0
    spacing: 0
    text: ""
    implicitWidth: implicitIndicatorWidth + leftPadding + rightPadding
    implicitHeight: implicitIndicatorHeight + topPadding + bottomPadding
    indicator: Rectangle {
        objectName: "switchTrack"
        implicitWidth: 32
        implicitHeight: 18
        x: root.leftPadding
        y: (root.height - height) / 2
        radius: height / 2
        // Off, the outline and the knob are drawn in the tertiary text colour, which stands out
        // from the panel (and from the quiet track) at well over 3:1 in both schemes.
        color: root.checked ? HostTheme.accent : HostTheme.subtleFill
        border.width: 1
        border.color: root.checked ? HostTheme.accent : HostTheme.tertiaryText
        opacity: root.enabled ? 1.0 : 0.5

        Rectangle {
            objectName: "switchKnob"
            width: 14
            height: 14
            radius: 7
            y: 2
            x: root.checked ? parent.width - width - 2 : 2
            color: root.checked ? "#ffffff" : HostTheme.tertiaryText
            border.width: root.checked ? 1 : 0
            border.color: Qt.rgba(0, 0, 0, 0.12)
        }
    }
    contentItem: Item {}
}
