import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The overview: the heading, then exactly one layout chosen from the model's state: the pairing
// card while a pairing is pending, the idle panel while no phone is connected, otherwise the
// connected phone with the live preview (side by side, or stacked when `compact`).
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostViewState viewState
    property bool compact: false

    readonly property var content: pages.overview

    spacing: 25

    HostPages {
        id: pages
        bridge: root.model
        copiedAddress: root.viewState.copiedAddress
    }

    HostPageHeading {
        title: "Overview"
        subtitle: root.content.subtitle

        HostButton {
            objectName: "overviewDisconnect"
            visible: root.content.action === "disconnect"
            text: "Disconnect"
            onClicked: root.model.disconnect()
        }
        HostButton {
            objectName: "overviewStartHosting"
            visible: root.content.action === "startHosting"
            kind: "prominent"
            text: "Start hosting"
            onClicked: root.model.startHosting()
        }
    }

    // MARK: Pairing
    PairingPanel {
        objectName: "overviewPairing"
        visible: root.content.layout === "pairing"
        model: root.model
        pages: pages
    }

    // MARK: Idle
    ColumnLayout {
        objectName: "overviewIdle"
        Layout.fillWidth: true
        visible: root.content.layout === "idle"
        spacing: 20

        HostPanel {
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 24
                spacing: 24

                HostIconTile {
                    objectName: "idleIcon"
                    symbol: root.content.idle.symbol
                    edge: 90
                    symbolSize: 40
                    radius: 22
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 9

                    HostText {
                        objectName: "idleTitle"
                        Layout.fillWidth: true
                        text: root.content.idle.title
                        size: 21
                        font.weight: Font.DemiBold
                        font.letterSpacing: -0.4
                        wrapMode: Text.Wrap
                    }
                    HostText {
                        objectName: "idleText"
                        Layout.fillWidth: true
                        text: root.content.idle.text
                        size: 12
                        lineSpacing: 3
                        wrapMode: Text.Wrap
                        color: HostTheme.tertiaryText
                    }
                }
            }
        }
        CopyAddressCard {
            visible: root.content.idle.showsCopyCard
            model: root.model
            viewState: root.viewState
            pages: pages
        }
        HostHint {
            text: "Your screen is shared only after a phone connects and is approved. Remembered phones can reconnect automatically."
            symbol: "lock"
        }
    }
    SessionAccessPanel {
        objectName: "overviewIdleAccess"
        visible: root.content.layout === "idle"
        model: root.model
    }

    // MARK: Connected
    HostNotice {
        objectName: "overviewPermissionNotice"
        visible: root.content.layout === "connected" && root.content.showsPermissionNotice
        title: "One more step to share your screen"
        message: "Your phone is connected. Screen sharing needs an X11 session."
        symbol: "display"

        HostButton {
            objectName: "overviewReviewAccess"
            small: true
            text: "Review access"
            onClicked: root.viewState.section = "settings"
        }
    }
    GridLayout {
        objectName: "overviewConnected"
        Layout.fillWidth: true
        visible: root.content.layout === "connected"
        // Wide: the main column and the 216-wide card side by side; compact: stacked, both full
        // width, spaced as the page's own column.
        flow: root.compact ? GridLayout.TopToBottom : GridLayout.LeftToRight
        rows: root.compact ? 2 : 1
        columns: root.compact ? 1 : 2
        rowSpacing: 25
        columnSpacing: 24

        ColumnLayout {
            objectName: "connectedMainColumn"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 25

            HostCapturePreview {
                objectName: "connectedPreview"
                model: root.model
                sharingEnabled: root.model.screenEnabled
                authorized: root.model.screenRecordingGranted
                inputAvailable: root.content.previewInputAvailable
                surround: HostTheme.canvas
                onReviewAccess: root.viewState.section = "settings"
                onResume: root.model.setScreenEnabled(true)
            }
            SessionAccessPanel {
                model: root.model
            }
        }
        HostPanel {
            objectName: "connectedPhonePanel"
            Layout.fillWidth: root.compact
            Layout.preferredWidth: root.compact ? -1 : 216
            Layout.maximumWidth: root.compact ? Number.POSITIVE_INFINITY : 216
            Layout.topMargin: root.compact ? 0 : 29
            Layout.alignment: Qt.AlignTop

            ConnectedPhoneCard {
                viewState: root.viewState
                pages: pages
                compact: root.compact
            }
        }
    }
}
