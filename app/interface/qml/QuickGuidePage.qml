import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The quick guide: how the phone drives the computer, two hints, and the privacy policy and
// support texts as sheets. It looks the same in every state of the model.
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostViewState viewState
    readonly property var gestures: [
        { gesture: "One-finger tap", result: "Click" },
        { gesture: "Two-finger tap", result: "Double-click" },
        { gesture: "One-finger drag", result: "Move pointer" },
        { gesture: "Two-finger drag", result: "Scroll" }
    ]

    spacing: 24

    HostPageHeading {
        title: "Quick guide"
        subtitle: "A few gestures. Your whole computer."
    }

    RowLayout {
        spacing: 20
        HostButton {
            objectName: "openPrivacy"
            text: "Privacy policy"
            onClicked: root.viewState.showingPrivacy = true
        }
        HostButton {
            objectName: "openSupport"
            text: "Help & contact"
            onClicked: root.viewState.showingSupport = true
        }
    }

    HostPanel {
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 22
            spacing: 16

            HostSectionTitle {
                title: "Trackpad mode"
            }
            Repeater {
                model: root.gestures
                RowLayout {
                    id: gestureRow
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true

                    HostText {
                        objectName: "gesture" + gestureRow.index
                        text: gestureRow.modelData.gesture
                        size: 12
                    }
                    Item { Layout.fillWidth: true }
                    HostText {
                        objectName: "gestureResult" + gestureRow.index
                        text: gestureRow.modelData.result
                        size: 12
                        color: HostTheme.tertiaryText
                    }
                }
            }
        }
    }

    HostPanel {
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 22
            spacing: 12

            HostSectionTitle {
                title: "Touch your computer"
            }
            HostText {
                Layout.fillWidth: true
                text: "In direct touch mode, tap the thing you want on the computer preview. Pinch with two fingers to zoom in or out."
                size: 12
                lineSpacing: 3
                wrapMode: Text.Wrap
                color: HostTheme.secondaryText
            }
            HostText {
                Layout.fillWidth: true
                text: "Type from your phone’s keyboard. Text appears directly in the active app on your computer."
                size: 12
                lineSpacing: 3
                wrapMode: Text.Wrap
                color: HostTheme.secondaryText
            }
        }
    }

    HostHint {
        text: "Keep both devices on the same local network. Pair once and approve on your computer; remembered phones can reconnect without another code."
        symbol: "wifi"
    }
    HostHint {
        text: "Closing this window keeps Quenby Arc available. Use the tray menu to stop hosting or quit."
        symbol: "display"
    }
}
