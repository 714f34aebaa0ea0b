import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The devices page: a pending pairing, the phone connected now, the remembered phones (each
// forgotten through the window's alert), the computer's address or a way to start hosting, and
// the one-phone hint.
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostViewState viewState

    readonly property var content: pages.devices

    spacing: 25

    HostPages {
        id: pages
        bridge: root.model
        copiedAddress: root.viewState.copiedAddress
    }

    HostPageHeading {
        title: "Your devices"
        subtitle: "One connection now. Easy reconnection next time."
    }

    PairingPanel {
        objectName: "devicesPairing"
        visible: root.content.showsPairing
        model: root.model
        pages: pages
    }

    // MARK: Current connection
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12

        HostSectionTitle {
            title: "Current connection"
        }
        HostPanel {
            RowLayout {
                objectName: "currentPhoneRow"
                Layout.fillWidth: true
                Layout.margins: 18
                visible: root.content.showsConnectedPhone
                spacing: 14

                HostRowIcon {
                    symbol: "iphone"
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 5
                    HostText {
                        objectName: "currentPhoneName"
                        Layout.fillWidth: true
                        text: root.content.connectedName
                        size: 13
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    HostText {
                        text: "Connected on your local network"
                        size: 11
                        color: HostTheme.tertiaryText
                    }
                }
                HostButton {
                    objectName: "devicesDisconnect"
                    text: "Disconnect"
                    onClicked: root.model.disconnect()
                }
            }
            HostLabel {
                objectName: "noPhoneConnected"
                Layout.fillWidth: true
                Layout.margins: 24
                visible: !root.content.showsConnectedPhone
                wraps: true
                symbol: "iphone"
                text: "No phone is connected. Open Quenby Arc on your phone to connect."
                size: 12
                color: HostTheme.tertiaryText
            }
        }
    }

    // MARK: Remembered phones
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12

        HostSectionTitle {
            title: "Remembered phones"
            detail: "These phones can reconnect without entering a code."
        }
        HostPanel {
            HostText {
                objectName: "noRememberedPhones"
                Layout.alignment: Qt.AlignHCenter
                Layout.margins: 24
                visible: root.model.trustedDeviceCount === 0
                text: "Your next approved phone will appear here."
                size: 12
                color: HostTheme.tertiaryText
            }
            Repeater {
                model: root.model.trustedDevices
                ColumnLayout {
                    id: phoneRow
                    required property var modelData
                    required property int index
                    objectName: "rememberedPhone" + index
                    Layout.fillWidth: true
                    spacing: 0

                    HostDivider {
                        objectName: "rememberedDivider" + phoneRow.index
                        visible: pages.rememberedRowHasDivider(phoneRow.index)
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.margins: 18
                        spacing: 14

                        HostRowIcon {
                            symbol: "iphone"
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 5
                            HostText {
                                objectName: "rememberedName" + phoneRow.index
                                Layout.fillWidth: true
                                text: phoneRow.modelData.name
                                size: 13
                                font.weight: Font.Medium
                                wrapMode: Text.Wrap
                            }
                            HostText {
                                text: "Approved for automatic reconnection"
                                size: 11
                                color: HostTheme.tertiaryText
                            }
                        }
                        HostButton {
                            objectName: "forget" + phoneRow.index
                            text: "Forget"
                            Accessible.name: "Forget " + phoneRow.modelData.name
                            onClicked: root.viewState.pendingForget = phoneRow.modelData
                        }
                    }
                }
            }
        }
        HostText {
            Layout.fillWidth: true
            text: "Forgetting a phone makes it pair again. If it is connected, its session will end."
            size: 11
            wrapMode: Text.Wrap
            color: HostTheme.tertiaryText
        }
    }

    // MARK: Address
    CopyAddressCard {
        visible: root.content.addressBlock === "copyCard"
        model: root.model
        viewState: root.viewState
        pages: pages
    }
    HostButton {
        objectName: "devicesStartHosting"
        visible: root.content.addressBlock === "startHosting"
        kind: "prominent"
        text: "Start hosting"
        onClicked: root.model.startHosting()
    }

    HostHint {
        text: "Quenby Arc accepts one phone at a time. Connections stay on your local network."
        symbol: "wifi"
    }
}
