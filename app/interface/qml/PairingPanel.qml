import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The pairing card on its panel, at most 550 wide and centred, with the hint below it; shown on
// the overview and at the top of the devices page while a pairing is pending.
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostPages pages

    Layout.fillWidth: true
    spacing: 20

    HostPanel {
        objectName: "pairingPanel"
        Layout.alignment: Qt.AlignHCenter
        Layout.fillWidth: true
        Layout.maximumWidth: 550

        PairingCard {
            Layout.fillWidth: true
            Layout.margins: 30
            model: root.model
            pages: root.pages
        }
    }
    HostHint {
        text: "Only approve a phone you recognize. Remove a remembered phone from Devices at any time."
        symbol: "lock"
    }
}
