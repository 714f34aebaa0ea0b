import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavue.Interface

// The meeting section: whether meeting mode can be used, what the phone has switched on, and the
// two components meeting mode needs. The phone chooses the devices; the page only shows its
// choice, asks the coordinator to look for the components or to activate the camera, and opens
// the microphone guide.
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostViewState viewState
    // The page's own state, fresh each time it is created.
    property bool managingCamera: false
    property bool showingMicrophoneSetup: false

    spacing: 24

    MeetingPageModel {
        id: content
        meeting: MeetingBridge
        connected: root.model.isConnected
    }

    Component.onCompleted: MeetingBridge.refreshDevices()

    // A note like HostHint whose text can be selected and copied.
    component SelectableHint: Rectangle {
        id: hint
        property string text
        property string accessibleLabel

        Layout.fillWidth: true
        implicitHeight: hintRow.implicitHeight + 28
        radius: 9
        color: HostTheme.subtleFill
        Accessible.role: Accessible.StaticText
        Accessible.name: hint.accessibleLabel

        RowLayout {
            id: hintRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 14
            spacing: 10

            HostSymbol {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 2
                name: "info.circle"
                size: 13
                color: HostTheme.secondaryText
            }
            HostSelectableText {
                objectName: hint.objectName + "Text"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: hint.text
                size: 12
                color: HostTheme.secondaryText
                Accessible.ignored: true
            }
        }
    }

    component SectionTitle: HostText {
        size: 14
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
    }

    // A card for one of the two components; `control` is put below its texts.
    component ComponentCard: HostPanel {
        id: card
        property var card: ({})
        default property alias control: controlSlot.data
        // As wide as the card would be with every text on one line.
        readonly property real idealWidth: Math.max(240, Math.max(cardTitle.implicitWidth,
                                                                  cardAvailability.implicitWidth,
                                                                  cardDetail.implicitWidth,
                                                                  controlSlot.implicitWidth) + 36)

        Layout.alignment: Qt.AlignTop
        Layout.minimumWidth: 240

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 17
            Layout.bottomMargin: 17
            spacing: 10

            Row {
                id: cardTitle
                spacing: 5
                HostSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: card.card.symbol || ""
                    size: 13
                    color: HostTheme.primaryText
                }
                HostText {
                    objectName: card.objectName + "Title"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.card.title || ""
                    size: 12
                    font.weight: Font.DemiBold
                }
            }
            Row {
                id: cardAvailability
                spacing: 4
                HostSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: card.card.availabilitySymbol || ""
                    size: 11
                    color: cardAvailabilityText.color
                }
                HostText {
                    id: cardAvailabilityText
                    objectName: card.objectName + "Availability"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.card.availability || ""
                    size: 10
                    font.weight: Font.Medium
                    color: card.card.available ? HostTheme.accent : HostTheme.warning
                }
            }
            HostText {
                id: cardDetail
                objectName: card.objectName + "Detail"
                Layout.fillWidth: true
                text: card.card.detail || ""
                size: 11
                lineSpacing: 3
                wrapMode: Text.Wrap
                color: HostTheme.tertiaryText
            }
            ColumnLayout {
                id: controlSlot
                Layout.fillWidth: true
                spacing: 0
            }
        }
    }

    HostPageHeading {
        title: "Meeting"
        subtitle: "Your meeting on the computer. Your camera and sound on your phone."
    }

    ColumnLayout {
        id: meetingView
        objectName: "meetingView"
        Layout.fillWidth: true
        Layout.maximumWidth: 780
        Layout.alignment: Qt.AlignLeft | Qt.AlignTop
        spacing: 24

        // MARK: Status panel
        HostPanel {
            objectName: "meetingStatusPanel"

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: 22
                Layout.bottomMargin: 22
                spacing: 15

                Rectangle {
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    radius: 13
                    color: HostTheme.accentSoft
                    Accessible.ignored: true
                    HostSymbol {
                        anchors.centerIn: parent
                        name: "iphone"
                        size: 24
                        color: HostTheme.accent
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 5
                    HostText {
                        objectName: "meetingStatusTitle"
                        Layout.fillWidth: true
                        text: content.statusTitle
                        size: 14
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    HostText {
                        objectName: "meetingStatusDetail"
                        Layout.fillWidth: true
                        text: content.statusDetail
                        size: 12
                        lineSpacing: 3
                        wrapMode: Text.Wrap
                        color: HostTheme.tertiaryText
                    }
                }
                Item { Layout.preferredWidth: 8 }
                HostBadge {
                    objectName: "meetingBadge"
                    text: content.badge
                    active: content.badgeActive
                }
            }
        }

        // MARK: Phone controls
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                SectionTitle { text: "Phone controls" }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 12
                }
                HostButton {
                    objectName: "meeting.refresh"
                    kind: "borderless"
                    symbol: "arrow.clockwise"
                    text: "Refresh"
                    font.pixelSize: 12
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Refresh the computer’s camera and microphone components"
                    onClicked: MeetingBridge.refreshDevices()
                }
            }

            HostPanel {
                objectName: "meetingDevices"

                Repeater {
                    model: content.rows
                    delegate: ColumnLayout {
                        id: deviceRow
                        required property var modelData
                        required property int index
                        objectName: "meetingRow" + index
                        Layout.fillWidth: true
                        spacing: 0
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.title + ", " + modelData.detail + ", " + modelData.status

                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 1
                            visible: deviceRow.index > 0
                            color: HostTheme.border
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.margins: 19
                            spacing: 14

                            HostRowIcon { symbol: deviceRow.modelData.symbol }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 5
                                HostText {
                                    Layout.fillWidth: true
                                    text: deviceRow.modelData.title
                                    size: 12
                                    font.weight: Font.DemiBold
                                    wrapMode: Text.Wrap
                                    Accessible.ignored: true
                                }
                                HostText {
                                    Layout.fillWidth: true
                                    text: deviceRow.modelData.detail
                                    size: 11
                                    lineSpacing: 2
                                    wrapMode: Text.Wrap
                                    color: HostTheme.tertiaryText
                                    Accessible.ignored: true
                                }
                            }
                            Item {
                                Layout.minimumWidth: 90
                                Layout.preferredWidth: Math.max(90, status.implicitWidth)
                                implicitHeight: status.implicitHeight
                                Row {
                                    id: status
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 7
                                    HostSymbol {
                                        objectName: "meetingRowCheck" + deviceRow.index
                                        anchors.verticalCenter: parent.verticalCenter
                                        visible: deviceRow.modelData.on
                                        name: "checkmark"
                                        size: 11
                                        font.weight: Font.Medium
                                        color: HostTheme.accent
                                    }
                                    HostText {
                                        objectName: "meetingRowStatus" + deviceRow.index
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: deviceRow.modelData.status
                                        size: 11
                                        color: deviceRow.modelData.on ? HostTheme.accent : HostTheme.tertiaryText
                                        Accessible.ignored: true
                                    }
                                }
                            }
                        }
                    }
                }
            }

            SelectableHint {
                objectName: "meetingMessageHint"
                visible: content.showsMessage
                text: MeetingBridge.message
                accessibleLabel: "Meeting status. " + MeetingBridge.message
            }
        }

        // MARK: Components on this computer
        ColumnLayout {
            id: components
            Layout.fillWidth: true
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 5
                SectionTitle { text: "Components on this computer" }
                HostText {
                    Layout.fillWidth: true
                    text: "Installed components make the phone available to meeting apps."
                    size: 12
                    wrapMode: Text.Wrap
                    color: HostTheme.tertiaryText
                }
            }

            GridLayout {
                id: cards
                objectName: "meetingCards"
                readonly property bool sideBySide:
                    cameraCard.idealWidth + microphoneCard.idealWidth + 14 <= components.width
                Layout.fillWidth: true
                columns: sideBySide ? 2 : 1
                rowSpacing: 14
                columnSpacing: 14

                ComponentCard {
                    id: cameraCard
                    objectName: "meetingCameraCard"
                    Layout.preferredWidth: 240
                    card: content.cameraCard

                    HostButton {
                        objectName: "meeting.enableCamera"
                        visible: !content.cameraCard.available
                        small: true
                        text: "Enable camera…"
                        onClicked: MeetingBridge.activateCamera()
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: content.cameraCard.available
                        spacing: 0

                        HostButton {
                            objectName: "meeting.manageCamera"
                            kind: "plain"
                            symbol: root.managingCamera ? "chevron.down" : "chevron.right"
                            text: "Manage…"
                            font.pixelSize: 11
                            labelColor: HostTheme.accent
                            Accessible.role: Accessible.ButtonDropDown
                            onClicked: root.managingCamera = !root.managingCamera
                        }
                        ColumnLayout {
                            objectName: "meetingManageCameraContent"
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            visible: root.managingCamera
                            spacing: 10
                            HostText {
                                Layout.fillWidth: true
                                text: "Camera updates are only needed when a new Quenby Arc component is available. Your desktop may ask you to approve the change."
                                size: 11
                                lineSpacing: 3
                                wrapMode: Text.Wrap
                                color: HostTheme.tertiaryText
                            }
                            HostButton {
                                objectName: "meeting.updateCamera"
                                kind: "borderless"
                                text: "Update camera component…"
                                font.pixelSize: 11
                                onClicked: MeetingBridge.activateCamera()
                            }
                        }
                    }
                }
                ComponentCard {
                    id: microphoneCard
                    objectName: "meetingMicrophoneCard"
                    Layout.preferredWidth: 240
                    card: content.microphoneCard

                    HostButton {
                        objectName: "meeting.setupMicrophone"
                        small: true
                        text: content.microphoneButton
                        onClicked: root.showingMicrophoneSetup = true
                    }
                }
            }

            SelectableHint {
                objectName: "meetingDeviceStatusHint"
                visible: content.showsDeviceStatus
                text: MeetingBridge.deviceStatus
                accessibleLabel: "Component status on this computer. " + MeetingBridge.deviceStatus
            }
        }

        HostHint {
            objectName: "meetingClosingHint"
            text: "Keep Quenby Arc open on your phone while using its camera or microphone. Manage what is sent from the phone’s Meeting controls."
            symbol: "iphone"
        }
    }

    // MARK: Microphone guide
    HostSheet {
        id: microphoneSheet
        objectName: "microphoneSetupSheet"
        width: 560
        height: guide.item ? guide.item.implicitHeight : 0
        shown: root.showingMicrophoneSetup
        // However the sheet closes, the components are looked for again.
        onDismissed: {
            root.showingMicrophoneSetup = false;
            MeetingBridge.refreshDevices();
        }

        // A new guide for every presentation, so no earlier error is shown.
        Loader {
            id: guide
            anchors.fill: parent
            active: root.showingMicrophoneSetup
            sourceComponent: MicrophoneSetupView {
                onDone: microphoneSheet.close()
            }
        }
    }
}
