import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The microphone installation guide: reveals the included component once it is verified, opens
// the folder it is installed into, explains the restart and the removal, and closes on "Done".
Item {
    id: root
    signal done()

    implicitWidth: 560
    implicitHeight: column.implicitHeight + 56

    MicrophoneSetupModel {
        id: setup
    }

    component Step: RowLayout {
        id: step
        property string number
        property string text

        Layout.fillWidth: true
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            radius: 12
            // The platform's fourth-level fill.
            color: HostTheme.dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(0, 0, 0, 0.05)
            HostText {
                anchors.centerIn: parent
                text: step.number
                size: 13
                font.weight: Font.DemiBold
            }
        }
        HostText {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 3
            text: step.text
            size: 13
            wrapMode: Text.Wrap
        }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 28
        spacing: 20

        HostText {
            Layout.fillWidth: true
            text: "Set up Quenby Arc Microphone"
            size: 17
            font.weight: Font.Bold
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
        }
        HostText {
            Layout.fillWidth: true
            text: "Install the included microphone once to make your phone available in meeting apps on this computer."
            size: 13
            wrapMode: Text.Wrap
            color: HostTheme.secondaryText
        }
        Step {
            number: "1"
            text: "Show the included component, then copy the file it selects (Ctrl+C)."
        }
        HostButton {
            objectName: "microphoneSetup.showComponent"
            text: "Show microphone component"
            onClicked: setup.showComponent()
        }
        Step {
            number: "2"
            text: "Open the installation folder and paste (Ctrl+V). If updating, choose Replace only for that file."
        }
        HostButton {
            objectName: "microphoneSetup.openFolder"
            text: "Open installation folder"
            onClicked: setup.openInstallationFolder()
        }
        Step {
            number: "3"
            text: "Open Quenby Arc, then choose Quenby Arc Microphone in your meeting app. Quenby Arc adds it to the running sound server; nothing restarts."
        }
        HostText {
            Layout.fillWidth: true
            text: "To uninstall: stop using the microphone, delete only that file from the folder and log out and in when convenient."
            size: 10
            wrapMode: Text.Wrap
            color: HostTheme.secondaryText
        }
        HostSelectableText {
            objectName: "microphoneSetup.error"
            Layout.fillWidth: true
            visible: setup.hasSetupError
            text: setup.setupError
            size: 13
            color: HostTheme.dark ? "#ff453a" : "#ff3b30"
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            HostButton {
                objectName: "microphoneSetup.done"
                kind: "prominent"
                text: "Done"
                onClicked: root.done()
            }
        }
    }
}
