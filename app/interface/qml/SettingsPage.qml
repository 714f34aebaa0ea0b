import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The settings page: startup, the desktop permissions the host needs, the session's access
// switches and the way to the quick guide.
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostViewState viewState

    spacing: 26

    HostPages {
        id: pages
        bridge: root.model
    }

    HostPageHeading {
        title: "Settings"
        subtitle: "Set up your computer once. Stay ready for the next connection."
    }

    HostStartupView {
        startup: root.model.launchAtLogin
        pages: pages
    }

    // MARK: Permissions
    ColumnLayout {
        objectName: "permissionsPanel"
        Layout.fillWidth: true
        spacing: 12

        HostSectionTitle {
            title: "X11 display access"
            detail: "Display permissions are separate from session access."
        }
        HostPanel {
            Repeater {
                model: pages.permissionRows
                ColumnLayout {
                    id: permission
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0

                    HostDivider {
                        visible: permission.index > 0
                    }
                    RowLayout {
                        objectName: "permissionRow" + permission.index
                        Layout.fillWidth: true
                        Layout.margins: 16
                        spacing: 12

                        HostRowIcon {
                            symbol: permission.modelData.symbol
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 5
                            HostText {
                                Layout.fillWidth: true
                                text: permission.modelData.title
                                size: 12
                                font.weight: Font.Medium
                            }
                            HostText {
                                Layout.fillWidth: true
                                text: permission.modelData.detail
                                size: 11
                                wrapMode: Text.Wrap
                                color: HostTheme.tertiaryText
                            }
                        }
                        HostLabel {
                            objectName: "permissionAllowed" + permission.index
                            visible: permission.modelData.granted
                            symbol: "checkmark"
                            text: "Allowed"
                            size: 11
                            color: HostTheme.accent
                        }
                        HostButton {
                            objectName: "permissionAllow" + permission.index
                            visible: !permission.modelData.granted
                            text: "Allow…"
                            Accessible.name: permission.modelData.allowAccessibleName
                            onClicked: root.model[permission.modelData.request]()
                        }
                    }
                }
            }
        }
    }

    SessionAccessPanel {
        model: root.model
    }

    // MARK: Quick guide teaser
    HostQuietCard {
        objectName: "quickGuideTeaser"

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5
            HostText {
                text: "Make yourself at home."
                size: 12
                font.weight: Font.DemiBold
            }
            HostText {
                Layout.fillWidth: true
                text: "Click, scroll, zoom, and type from your phone."
                size: 11
                wrapMode: Text.Wrap
                color: HostTheme.tertiaryText
            }
        }
        HostButton {
            objectName: "openQuickGuide"
            text: "Quick guide"
            onClicked: root.viewState.section = "help"
        }
    }
}
