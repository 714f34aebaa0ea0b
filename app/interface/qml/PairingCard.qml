import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The pairing card: the code for the phone, then, once the phone has confirmed it, the request
// to allow or deny the phone. `pages` decides what shows.
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostPages pages
    readonly property var card: pages.overview.pairing

    spacing: 18

    HostIconTile {
        objectName: "pairingIcon"
        Layout.alignment: Qt.AlignHCenter
        symbol: root.card.symbol
        edge: 62
        symbolSize: 28
        radius: 17
    }
    HostText {
        objectName: "pairingTitle"
        Layout.fillWidth: true
        text: root.card.title
        size: 21
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    HostText {
        objectName: "pairingSubtitle"
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 360
        Layout.fillWidth: true
        text: root.card.subtitle
        size: 12
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: HostTheme.tertiaryText
    }

    // Code entry.
    Row {
        objectName: "codeRow"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 5
        visible: root.card.showsCodeEntry
        spacing: 7
        Accessible.role: Accessible.StaticText
        Accessible.name: root.card.codeAccessibleLabel

        Repeater {
            model: root.card.codeCharacters
            CodeDigitTile {
                required property string modelData
                required property int index
                objectName: "codeTile" + index
                character: modelData
                trailing: root.pages.codeTileTrailingSpace(index)
            }
        }
    }
    HostLabel {
        objectName: "codeWaiting"
        Layout.alignment: Qt.AlignHCenter
        visible: root.card.showsCodeEntry
        symbol: "clock"
        text: "Waiting for code confirmation"
        size: 11
        color: HostTheme.tertiaryText
    }
    HostButton {
        objectName: "cancelPairing"
        Layout.alignment: Qt.AlignHCenter
        visible: root.card.showsCancel
        kind: "borderless"
        text: "Cancel pairing"
        onClicked: root.model.declinePairing()
    }

    // Approval.
    ColumnLayout {
        objectName: "approvalCapabilities"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        visible: root.card.showsApproval
        spacing: 10

        HostLabel { symbol: "display"; text: "View your main display"; size: 12; color: HostTheme.secondaryText }
        HostLabel { symbol: "cursorarrow"; text: "Use the pointer and keyboard"; size: 12; color: HostTheme.secondaryText }
        HostLabel { symbol: "arrow.triangle.2.circlepath"; text: "Reconnect without another code"; size: 12; color: HostTheme.secondaryText }
    }
    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        visible: root.card.showsApproval
        spacing: 10

        HostButton {
            objectName: "denyPairing"
            text: "Deny"
            onClicked: root.model.declinePairing()
        }
        HostButton {
            objectName: "allowPairing"
            kind: "prominent"
            text: "Allow connection"
            onClicked: root.model.approvePairing()
        }
    }
}
