import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The live preview of the main display: header with the sharing badge, the preview area (the
// newest frame letter-boxed on black, or a placeholder), a footer and the capture error.
// `sharingEnabled` is the session's screen switch, `authorized` Screen Recording, and
// `inputAvailable` whether remote control is usable; `reviewAccess` and `resume` are the
// placeholder buttons. `surround` is the colour of whatever the card sits on.
Column {
    id: root
    required property HostBridge model
    property bool sharingEnabled: true
    property bool authorized: true
    property bool inputAvailable: true
    property color surround: HostTheme.panel
    signal reviewAccess()
    signal resume()

    readonly property bool showsImage: model.captureRunning && model.hasPreviewImage
    // The first placeholder row whose condition holds.
    readonly property int placeholderRow: !authorized ? 0 : !sharingEnabled ? (inputAvailable ? 1 : 2) : 3
    readonly property var placeholders: [
        { symbol: "lock", title: "Screen access needed",
          message: "Use an X11 session to show this computer on your phone.",
          button: "Review permissions" },
        { symbol: "pause.circle", title: "Screen sharing is paused",
          message: "Your phone can still use the pointer and keyboard.", button: "Resume screen" },
        { symbol: "pause.circle", title: "Screen sharing is paused",
          message: "Screen and input access are both paused.", button: "Resume screen" },
        { symbol: "display", title: "Preparing your screen",
          message: "Your main display will appear here when it is ready.", button: "" }
    ]
    readonly property var placeholder: placeholders[placeholderRow]

    Layout.fillWidth: true
    spacing: 11

    RowLayout {
        width: root.width

        HostText {
            text: "Main display"
            size: 12
            font.weight: Font.Medium
            color: HostTheme.secondaryText
        }
        Item { Layout.fillWidth: true }
        Row {
            spacing: 5
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 5
                height: 5
                radius: 2.5
                color: root.model.captureRunning ? HostTheme.accent : HostTheme.tertiaryText
            }
            HostText {
                objectName: "sharingBadge"
                anchors.verticalCenter: parent.verticalCenter
                text: root.model.captureRunning ? "Sharing" : "Not sharing"
                size: 10
                color: HostTheme.tertiaryText
            }
        }
    }

    Item {
        id: area
        objectName: "previewArea"
        width: root.width
        // Whole points: the corner mask cannot cover a fraction of a row, which showed as a line.
        height: Math.round(width / root.model.previewAspectRatio)

        Rectangle {
            anchors.fill: parent
            color: HostTheme.subtleFill
        }
        Rectangle {
            anchors.fill: parent
            visible: root.showsImage
            color: "black"
        }
        HostPreviewImage {
            objectName: "previewImage"
            anchors.fill: parent
            visible: root.showsImage
            source: root.model
            Accessible.name: "Live preview of your computer’s main display"
            Accessible.role: Accessible.Graphic
        }
        ColumnLayout {
            objectName: "previewPlaceholder"
            anchors.centerIn: parent
            width: Math.min(parent.width, 260 + 48)
            visible: !root.showsImage
            spacing: 12

            HostSymbol {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                name: root.placeholder.symbol
                size: 28
                font.weight: Font.Light
                color: HostTheme.tertiaryText
            }
            HostText {
                objectName: "placeholderTitle"
                Layout.alignment: Qt.AlignHCenter
                text: root.placeholder.title
                size: 14
                font.weight: Font.Medium
            }
            HostText {
                objectName: "placeholderMessage"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 260
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: root.placeholder.message
                size: 11
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: HostTheme.tertiaryText
            }
            HostButton {
                objectName: "placeholderButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 24
                visible: root.placeholder.button.length > 0
                text: root.placeholder.button
                onClicked: root.placeholderRow === 0 ? root.reviewAccess() : root.resume()
            }
            Item {
                Layout.preferredHeight: 12
                visible: root.placeholder.button.length === 0
            }
        }
        HostCornerMask {
            anchors.fill: parent
            radius: 10
            color: root.surround
        }
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: HostTheme.border
        }
    }

    RowLayout {
        width: root.width

        Row {
            spacing: 4
            HostSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "display"
                size: 10
                color: HostTheme.tertiaryText
            }
            HostText {
                anchors.verticalCenter: parent.verticalCenter
                text: "Your entire display"
                size: 10
                color: HostTheme.tertiaryText
            }
        }
        Item { Layout.fillWidth: true }
        HostText {
            text: "Full display · no cropping"
            size: 10
            color: HostTheme.tertiaryText
        }
    }

    RowLayout {
        objectName: "captureError"
        width: root.width
        visible: root.model.hasCaptureError
        spacing: 5

        HostSymbol {
            Layout.alignment: Qt.AlignTop
            name: "exclamationmark.triangle"
            size: 11
            color: HostTheme.warning
        }
        HostText {
            Layout.fillWidth: true
            text: root.model.captureError
            size: 11
            wrapMode: Text.Wrap
            color: HostTheme.warning
        }
    }
}
