import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Tessavue.Interface

// The main window's content: the sidebar (brand, sections, footer) and the detail column (title
// bar with the hosting pill and menu, the notices, the startup offer and the selected page), the
// forget alert and the privacy and support sheets. It reads the bridge and calls its actions;
// its own state lives in `viewState`, made afresh with every window.
Item {
    id: view
    required property HostBridge model
    readonly property HostViewState viewState: sessionState
    // The detail column's width decides the compact overview.
    readonly property real detailWidth: detail.width
    readonly property bool compactOverview: detailWidth < 720
    // The sidebar's width: the split's handle drags it between its narrowest and widest.
    readonly property real sidebarMinimumWidth: 176
    readonly property real sidebarMaximumWidth: 230
    property real sidebarWidth: 196

    HostViewState {
        id: sessionState
        bridge: view.model
    }

    Component.onCompleted: view.model.refreshPermissions()

    Connections {
        target: view.model
        function onApplicationActivated() { view.model.refreshPermissions(); }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // MARK: Sidebar
        Rectangle {
            id: sidebar
            objectName: "sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: view.sidebarWidth
            Layout.minimumWidth: view.sidebarMinimumWidth
            Layout.maximumWidth: view.sidebarMaximumWidth
            color: HostTheme.sidebar

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                RowLayout {
                    Layout.leftMargin: 18
                    Layout.rightMargin: 18
                    Layout.topMargin: 24
                    Layout.bottomMargin: 30
                    spacing: 9

                    HostBrandMark {}
                    ColumnLayout {
                        spacing: 4
                        HostText {
                            text: "Quenby Arc"
                            size: 17
                            font.weight: Font.DemiBold
                            font.letterSpacing: -0.4
                        }
                        HostText {
                            text: "Your computer, in reach."
                            size: 9
                            color: HostTheme.tertiaryText
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    spacing: 4

                    HostSidebarRow { section: "overview"; viewState: sessionState; model: view.model }
                    HostSidebarRow { section: "devices"; viewState: sessionState; model: view.model }
                    HostSidebarRow { section: "meeting"; viewState: sessionState; model: view.model }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.margins: 12
                        Layout.preferredHeight: 1
                        color: HostTheme.border
                    }
                    HostSidebarRow { section: "settings"; viewState: sessionState; model: view.model }
                }

                Item {
                    Layout.fillHeight: true
                    Layout.minimumHeight: 32
                }

                ColumnLayout {
                    objectName: "sidebarFooter"
                    Layout.fillWidth: true
                    Layout.margins: 18
                    spacing: 17

                    HostButton {
                        objectName: "footerQuickGuide"
                        Layout.leftMargin: 6
                        kind: "plain"
                        symbol: "questionmark.circle"
                        text: "Quick guide"
                        font.pixelSize: 12
                        labelColor: sessionState.section === "help" ? HostTheme.accent : HostTheme.tertiaryText
                        onClicked: sessionState.section = "help"
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                        color: HostTheme.border
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 5
                        Layout.rightMargin: 5
                        spacing: 10

                        HostSymbol {
                            name: "display"
                            size: 22
                            color: HostTheme.secondaryText
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 5
                            HostText {
                                objectName: "footerHostName"
                                Layout.fillWidth: true
                                text: view.model.hostName
                                size: 12
                                font.weight: Font.Medium
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                            Row {
                                spacing: 5
                                Rectangle {
                                    objectName: "footerDot"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 5
                                    height: 5
                                    radius: 2.5
                                    color: view.model.isListening ? HostTheme.accent : HostTheme.tertiaryText
                                }
                                HostText {
                                    objectName: "footerHosting"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: view.model.isListening ? "Local network"
                                        : view.model.hostingEnabled ? "Starting hosting…" : "Hosting stopped"
                                    size: 10
                                    color: HostTheme.tertiaryText
                                }
                            }
                        }
                    }
                }
            }
        }

        // The split's handle: the divider, with a grip a few points to either side of it.
        Rectangle {
            objectName: "sidebarDivider"
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: HostTheme.border
            z: 1

            MouseArea {
                objectName: "sidebarHandle"
                property real pressX: 0
                property real pressWidth: 0

                anchors.fill: parent
                anchors.leftMargin: -4
                anchors.rightMargin: -4
                cursorShape: Qt.SplitHCursor
                onPressed: mouse => {
                    pressX = mapToItem(view, mouse.x, 0).x;
                    pressWidth = view.sidebarWidth;
                }
                onPositionChanged: mouse => {
                    const wanted = pressWidth + mapToItem(view, mouse.x, 0).x - pressX;
                    view.sidebarWidth = Math.max(view.sidebarMinimumWidth,
                                                 Math.min(view.sidebarMaximumWidth, wanted));
                }
            }
        }

        // MARK: Detail
        Rectangle {
            id: detail
            objectName: "detail"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: HostTheme.canvas

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                // The toolbar: the section's title, the hosting pill and the hosting menu.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 52
                    Layout.leftMargin: 20
                    Layout.rightMargin: 14
                    spacing: 10

                    HostText {
                        objectName: "navigationTitle"
                        text: HostSections.title(sessionState.section)
                        size: 13
                        font.weight: Font.DemiBold
                    }
                    Item { Layout.fillWidth: true }
                    Row {
                        objectName: "statusPill"
                        spacing: 6
                        rightPadding: 8
                        Rectangle {
                            objectName: "statusPillDot"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 6
                            height: 6
                            radius: 3
                            color: view.model.isListening ? HostTheme.accent : HostTheme.tertiaryText
                        }
                        HostText {
                            objectName: "statusPillText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: view.model.isListening ? "Hosting on"
                                : view.model.hostingEnabled ? "Starting…" : "Hosting off"
                            size: 11
                            color: HostTheme.tertiaryText
                        }
                    }
                    ToolButton {
                        id: hostingMenuButton
                        objectName: "hostingMenuButton"
                        implicitWidth: 34
                        implicitHeight: 28
                        hoverEnabled: true
                        // Not over its own menu, where the pointer still rests after the click.
                        ToolTip.visible: hovered && !hostingMenu.visible
                        ToolTip.delay: 600
                        ToolTip.text: "Connection and hosting controls"
                        Accessible.name: "Connection and hosting controls"
                        contentItem: HostSymbol {
                            name: "display"
                            size: 17
                            color: HostTheme.secondaryText
                        }
                        background: Rectangle {
                            radius: 6
                            color: hostingMenuButton.down || hostingMenu.visible ? HostTheme.subtleFill : "transparent"
                        }
                        onClicked: hostingMenu.visible ? hostingMenu.close() : hostingMenu.popup(hostingMenuButton, 0, hostingMenuButton.height)
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()

                        HostFocusRing {
                            shown: hostingMenuButton.visualFocus
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: HostTheme.border
                }

                Flickable {
                    id: scroller
                    objectName: "detailScroll"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    contentWidth: width
                    contentHeight: pageColumn.implicitHeight + 56
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: HostScrollBar { objectName: "detailScrollBar" }

                    ColumnLayout {
                        id: pageColumn
                        objectName: "pageColumn"
                        x: 28
                        y: 28
                        width: Math.min(1100, scroller.width) - 56
                        spacing: 24

                        HostNotice {
                            objectName: "noticeError"
                            visible: view.model.hasLastError
                            title: "Attention needed"
                            message: view.model.lastError
                            symbol: "exclamationmark.triangle"
                        }
                        HostNotice {
                            objectName: "noticeKeychain"
                            visible: view.model.savedDeviceAccessRequired
                            title: "Allow remembered phones to reconnect"
                            message: "Quenby Arc needs access to its saved pairing in your computer’s keyring."
                            symbol: "lock"
                            HostButton {
                                objectName: "noticeKeychainButton"
                                small: true
                                text: view.model.restoringSavedDeviceAccess ? "Waiting for keyring…" : "Allow saved device access"
                                enabled: !view.model.restoringSavedDeviceAccess
                                onClicked: view.model.restoreSavedDeviceAccess()
                            }
                        }
                        HostNotice {
                            objectName: "noticePairing"
                            visible: (view.model.hasPairingCode || view.model.awaitingApproval)
                                     && sessionState.section !== "overview" && sessionState.section !== "devices"
                            title: "A phone wants to connect"
                            message: view.model.hasDeviceName ? view.model.deviceName : "Review the pairing request on your computer."
                            symbol: "iphone"
                            HostButton {
                                objectName: "noticePairingButton"
                                small: true
                                text: "Review request"
                                onClicked: sessionState.section = "overview"
                            }
                        }

                        HostStartupOffer {
                            Layout.fillWidth: true
                            startup: view.model.launchAtLogin
                        }

                        Loader {
                            id: page
                            objectName: "page"
                            Layout.fillWidth: true
                            sourceComponent: sessionState.section === "devices" ? devicesPage
                                           : sessionState.section === "meeting" ? meetingPage
                                           : sessionState.section === "settings" ? settingsPage
                                           : sessionState.section === "help" ? quickGuidePage
                                           : overviewPage
                        }
                    }
                }
            }
        }
    }

    Component {
        id: overviewPage
        OverviewPage { model: view.model; viewState: sessionState; compact: view.compactOverview }
    }
    Component {
        id: devicesPage
        DevicesPage { model: view.model; viewState: sessionState }
    }
    Component {
        id: meetingPage
        MeetingPage { model: view.model; viewState: sessionState }
    }
    Component {
        id: settingsPage
        SettingsPage { model: view.model; viewState: sessionState }
    }
    Component {
        id: quickGuidePage
        QuickGuidePage { model: view.model; viewState: sessionState }
    }

    // MARK: Hosting menu
    Menu {
        id: hostingMenu
        objectName: "hostingMenu"

        HostMenuItem {
            objectName: "menuDisconnect"
            shown: view.model.isConnected
            text: "Disconnect phone"
            onTriggered: view.model.disconnect()
        }
        HostMenuItem {
            objectName: "menuHosting"
            text: view.model.hostingEnabled ? "Stop hosting" : "Start hosting"
            onTriggered: view.model.hostingEnabled ? view.model.stopHosting() : view.model.startHosting()
        }
        MenuSeparator {}
        HostMenuItem {
            objectName: "menuSettings"
            text: "Settings"
            onTriggered: sessionState.section = "settings"
        }
        HostMenuItem {
            objectName: "menuQuickGuide"
            text: "Quick guide"
            onTriggered: sessionState.section = "help"
        }
    }

    // MARK: Forget alert
    Dialog {
        id: forgetAlert
        objectName: "forgetAlert"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, view.width - 80)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: 20
        onClosed: sessionState.clearPendingForget()


        background: Rectangle {
            color: HostTheme.panel
            radius: 12
            border.width: 1
            border.color: HostTheme.border
        }
        contentItem: ColumnLayout {
            spacing: 10
            HostText {
                objectName: "forgetTitle"
                Layout.fillWidth: true
                text: sessionState.forgetTitle
                size: 14
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            HostText {
                Layout.fillWidth: true
                text: "This phone will need to pair again before it can access your computer. If it is connected, its current session will end."
                size: 12
                wrapMode: Text.Wrap
                color: HostTheme.secondaryText
            }
            RowLayout {
                Layout.topMargin: 10
                Layout.alignment: Qt.AlignRight
                spacing: 8
                HostButton {
                    objectName: "forgetCancel"
                    text: "Cancel"
                    onClicked: forgetAlert.close()
                }
                HostButton {
                    objectName: "forgetConfirm"
                    text: "Forget phone"
                    labelColor: HostTheme.dark ? "#ff8a80" : "#c62828"
                    onClicked: {
                        sessionState.forgetPending();
                        forgetAlert.close();
                    }
                }
            }
        }
    }

    Connections {
        target: sessionState
        function onPendingForgetChanged() {
            if (sessionState.hasPendingForget)
                forgetAlert.open();
            else
                forgetAlert.close();
        }
    }

    // MARK: Sheets
    HostSheet {
        objectName: "privacySheet"
        shown: sessionState.showingPrivacy
        onDismissed: sessionState.showingPrivacy = false
        PrivacySupportView {
            anchors.fill: parent
            model: view.model
            kind: "privacy"
            onDone: sessionState.showingPrivacy = false
        }
    }
    HostSheet {
        objectName: "supportSheet"
        shown: sessionState.showingSupport
        onDismissed: sessionState.showingSupport = false
        PrivacySupportView {
            anchors.fill: parent
            model: view.model
            kind: "support"
            onDone: sessionState.showingSupport = false
        }
    }
}
