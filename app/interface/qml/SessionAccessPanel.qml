import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The session's two switches, screen sharing and remote control, each asking the model for the
// change and offering "Allow…" while its permission is missing.
ColumnLayout {
    id: root
    required property HostBridge model

    Layout.fillWidth: true
    spacing: 11

    HostSectionTitle {
        title: "Session access"
    }
    HostPanel {
        HostAccessRow {
            objectName: "screenSharingRow"
            title: "Screen sharing"
            detail: "Show your main display on your phone."
            symbol: "display"
            authorized: root.model.screenRecordingGranted
            checked: root.model.screenEnabled
            onChangeRequested: value => root.model.setScreenEnabled(value)
            onGrantRequested: root.model.requestScreenRecording()
        }
        HostDivider {}
        HostAccessRow {
            objectName: "remoteControlRow"
            title: "Pointer & keyboard"
            detail: "Allow clicks, scrolling, and typing."
            symbol: "cursorarrow"
            authorized: root.model.accessibilityGranted
            checked: root.model.inputEnabled
            onChangeRequested: value => root.model.setInputEnabled(value)
            onGrantRequested: root.model.requestAccessibility()
        }
    }
    HostLabel {
        symbol: "lock"
        text: "Disconnecting ends screen and input access."
        size: 10
        color: HostTheme.tertiaryText
    }
}
