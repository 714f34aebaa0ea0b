import QtQuick
import QtQuick.Controls.Basic
import Tessavue.Interface

// The main window. Each opening makes a new one, so its view state starts afresh; closing it
// leaves the application hosting.
ApplicationWindow {
    id: window
    required property HostBridge model
    readonly property HostView view: content

    title: "Quenby Arc"
    width: 1100
    height: 780
    minimumWidth: 820
    minimumHeight: 640
    color: HostTheme.canvas
    font.family: HostTheme.fontFamily
    palette.highlight: HostTheme.accent
    palette.highlightedText: HostTheme.panel
    palette.window: HostTheme.canvas
    palette.windowText: HostTheme.primaryText
    palette.base: HostTheme.panel
    palette.text: HostTheme.primaryText
    palette.button: HostTheme.panel
    palette.buttonText: HostTheme.primaryText
    palette.light: HostTheme.panel
    palette.mid: HostTheme.border
    palette.dark: HostTheme.secondaryText
    palette.toolTipBase: HostTheme.panel
    palette.toolTipText: HostTheme.primaryText

    HostView {
        id: content
        anchors.fill: parent
        model: window.model
    }
}
