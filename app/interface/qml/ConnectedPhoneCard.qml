import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The connected phone: badge, (wide only) the illustration, its name, how it is connected and
// the way to the devices page.
ColumnLayout {
    id: root
    required property HostViewState viewState
    required property HostPages pages
    property bool compact: false

    objectName: "connectedPhoneCard"
    Layout.fillWidth: true
    Layout.margins: 18
    spacing: 15

    HostBadge {
        text: "Connected"
    }
    PhoneIllustration {
        objectName: "phoneIllustration"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 20
        Layout.bottomMargin: 20
        visible: !root.compact
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 5

        HostText {
            objectName: "connectedPhoneName"
            Layout.fillWidth: true
            text: root.pages.overview.phoneName
            size: 15
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        HostText {
            text: "Connected to this computer"
            size: 11
            color: HostTheme.tertiaryText
        }
    }
    ColumnLayout {
        spacing: 9
        HostLabel { symbol: "wifi"; text: "Same local network"; size: 11; color: HostTheme.secondaryText }
        HostLabel { symbol: "lock"; text: "Approved connection"; size: 11; color: HostTheme.secondaryText }
    }
    HostButton {
        id: manage
        objectName: "manageDevices"
        Layout.fillWidth: true
        Layout.topMargin: 4
        text: "Manage devices"
        font.pixelSize: 11
        onClicked: root.viewState.section = "devices"
        contentItem: RowLayout {
            HostText {
                text: manage.text
                size: 11
                color: manage.labelColor
            }
            Item { Layout.fillWidth: true }
            HostSymbol {
                name: "arrow.right"
                size: 12
                color: manage.labelColor
            }
        }
    }
}
