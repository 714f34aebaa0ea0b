import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The privacy and support sheet's content; `kind` is "privacy" or "support" (placeholder until
// the pages land). `done` closes the sheet.
Item {
    id: root
    required property HostBridge model
    property string kind: "privacy"
    signal done()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 18

        HostPageHeading {
            title: root.kind === "support" ? "Help & contact" : "Privacy policy"
            subtitle: ""
        }
        Item { Layout.fillHeight: true }
        HostButton {
            objectName: "sheetDone"
            Layout.alignment: Qt.AlignRight
            kind: "prominent"
            text: "Done"
            onClicked: root.done()
        }
    }
}
