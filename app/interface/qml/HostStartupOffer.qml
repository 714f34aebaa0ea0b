import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The one-time offer to open at login, above every page until the user answers it. `startup` is
// the bridge's login item, or null; nothing shows while it offers nothing.
ColumnLayout {
    id: root
    property QtObject startup: null

    objectName: "startupOffer"
    visible: startup !== null && startup.offersAutomaticLaunch
    spacing: 0

    HostPanel {
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 18
            spacing: 12

            // The headline and subheadline styles of the desktop: 13 semibold and 11.
            HostText {
                Layout.fillWidth: true
                text: "Ready when you sign in?"
                size: 13
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            HostText {
                Layout.fillWidth: true
                text: "Choose whether Quenby Arc opens automatically at login. You can change this in Settings."
                size: 11
                wrapMode: Text.Wrap
                color: HostTheme.secondaryText
            }
            RowLayout {
                HostButton {
                    objectName: "offerOpenAtLogin"
                    text: "Open at login"
                    onClicked: root.startup.setEnabled(true)
                }
                HostButton {
                    objectName: "offerNotNow"
                    text: "Not now"
                    onClicked: root.startup.declineOffer()
                }
            }
        }
    }
}
