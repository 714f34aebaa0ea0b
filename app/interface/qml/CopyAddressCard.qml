import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The computer's name and local address with a copy button, for entering the address on the
// phone by hand. Copying shows "Copied" for two seconds after the latest press.
HostQuietCard {
    id: root
    required property HostBridge model
    required property HostViewState viewState
    required property HostPages pages
    readonly property var card: pages.copyCard

    objectName: "copyAddressCard"
    spacing: 20

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 5

        HostText {
            objectName: "copyCardTitle"
            Layout.fillWidth: true
            text: root.card.title
            size: 12
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        HostText {
            Layout.fillWidth: true
            text: "Use this address if the computer doesn’t appear on your phone."
            size: 11
            wrapMode: Text.Wrap
            color: HostTheme.tertiaryText
        }
    }
    HostSelectableText {
        objectName: "copyCardAddress"
        visible: root.card.showsAddress
        text: root.card.address
        size: 12
        wrapMode: TextEdit.NoWrap
        font.family: HostTheme.monospacedFamily
    }
    HostButton {
        objectName: "copyAddressButton"
        visible: root.card.showsAddress
        text: root.card.buttonText
        Accessible.name: root.card.buttonAccessibleName
        onClicked: {
            root.model.copyToClipboard(root.model.localAddress);
            root.viewState.markAddressCopied();
        }
    }
}
