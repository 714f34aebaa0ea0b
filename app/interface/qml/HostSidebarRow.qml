import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavue.Interface

// One section row of the sidebar; the whole rounded row is the button.
AbstractButton {
    id: root
    required property string section
    required property HostViewState viewState
    required property HostBridge model
    readonly property bool selected: viewState.section === section
    readonly property color foreground: selected ? HostTheme.accent : HostTheme.secondaryText

    objectName: "sidebarRow_" + section
    Layout.fillWidth: true
    leftPadding: 12
    rightPadding: 12
    topPadding: 11
    bottomPadding: 11
    Accessible.name: HostSections.title(section)
    Accessible.selected: selected
    onClicked: viewState.section = section
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    HostFocusRing {
        shown: root.visualFocus
        cornerRadius: 8
    }

    background: Rectangle {
        radius: 8
        color: root.selected ? HostTheme.accentSoft : "transparent"
    }
    contentItem: RowLayout {
        spacing: 10
        HostSymbol {
            Layout.preferredWidth: 21
            name: HostSections.symbol(root.section)
            size: 17
            color: root.foreground
        }
        HostText {
            text: HostSections.title(root.section)
            size: 13
            font.weight: root.selected ? Font.DemiBold : Font.Normal
            color: root.foreground
        }
        Item { Layout.fillWidth: true }
        HostText {
            objectName: "deviceCount"
            visible: root.section === "devices"
            text: root.model.trustedDeviceCount.toString()
            size: 10
            color: HostTheme.tertiaryText
        }
    }
}
