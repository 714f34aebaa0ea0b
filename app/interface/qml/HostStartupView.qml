import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The settings page's "Startup" panel: the open-at-login switch, what hosting does at startup,
// and, when they apply, the login item's pending approval and its last failure. The switch shows
// the login item's `enabled` only; turning it asks the controller.
ColumnLayout {
    id: root
    property QtObject startup: null
    required property HostPages pages
    readonly property var panel: pages.startup

    Layout.fillWidth: true
    spacing: 12

    HostSectionTitle {
        title: "Startup"
    }
    HostPanel {
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12

            HostRowIcon {
                symbol: "power"
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 5
                HostText {
                    Layout.fillWidth: true
                    text: "Open Quenby Arc at login"
                    size: 12
                    font.weight: Font.Medium
                }
                HostText {
                    Layout.fillWidth: true
                    text: "Ready when you sign in to this computer."
                    size: 11
                    color: HostTheme.tertiaryText
                }
            }
            HostSwitch {
                objectName: "loginSwitch"
                enabled: root.startup !== null
                on: root.panel.switchOn
                Accessible.name: "Open Quenby Arc at login"
                onChangeRequested: value => root.startup.setEnabled(value)
            }
        }
    }
    HostText {
        Layout.fillWidth: true
        text: "Hosting starts when Quenby Arc opens and resumes after sleep. Stop hosting keeps it off until you start it again or reopen Quenby Arc."
        size: 11
        wrapMode: Text.Wrap
        color: HostTheme.tertiaryText
    }
    RowLayout {
        objectName: "loginApprovalRow"
        Layout.fillWidth: true
        visible: root.panel.showsApprovalRow

        HostText {
            Layout.fillWidth: true
            text: "Allow Quenby Arc in startup applications to finish automatic startup."
            size: 12
            wrapMode: Text.Wrap
        }
        HostButton {
            objectName: "openLoginItems"
            text: "Open startup applications…"
            font.pixelSize: 12
            onClicked: root.startup.openLoginItemsSettings()
        }
    }
    HostHint {
        objectName: "loginErrorHint"
        visible: root.panel.showsErrorHint
        text: root.panel.errorText
        symbol: "exclamationmark.triangle"
    }
}
