import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessavue.Interface

// The privacy policy or the support help (`kind` "privacy" or "support") as a sheet: a title bar
// with "Done", then the date line, the page's sections and the contact block. `done` closes it.
Item {
    id: root
    required property HostBridge model
    property string kind: "privacy"
    signal done()

    HostPrivacySupport {
        id: texts
        page: root.kind
        email: root.model.supportEmail
        privacyURL: root.model.privacyURL
        supportURL: root.model.supportURL
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            Layout.leftMargin: 20
            Layout.rightMargin: 14

            HostText {
                objectName: root.kind + "SheetTitle"
                Layout.fillWidth: true
                text: texts.navigationTitle
                size: 13
                font.weight: Font.DemiBold
            }
            HostButton {
                objectName: root.kind + "SheetDone"
                kind: "prominent"
                text: "Done"
                onClicked: root.done()
            }
        }
        HostDivider {}

        Flickable {
            id: scroller
            objectName: root.kind + "SheetScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: column.height + 48
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: HostScrollBar { objectName: root.kind + "SheetScrollBar" }

            // Plain columns: each wrapped text is as tall as its lines at the column's width.
            Column {
                id: column
                width: Math.min(620, scroller.width - 48)
                x: (scroller.width - width) / 2
                y: 24
                spacing: 22

                // The caption, headline and body styles of the desktop: 10, 13 semibold, 13.
                HostText {
                    text: texts.updatedLine
                    size: 10
                    color: HostTheme.secondaryText
                }
                Repeater {
                    model: texts.sections
                    Column {
                        id: section
                        required property var modelData
                        required property int index
                        objectName: root.kind + "Section" + index
                        width: column.width
                        spacing: 7

                        HostText {
                            objectName: root.kind + "SectionTitle" + section.index
                            width: parent.width
                            text: section.modelData.title
                            size: 13
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                            Accessible.role: Accessible.Heading
                        }
                        HostText {
                            width: parent.width
                            text: section.modelData.body
                            size: 13
                            lineSpacing: 2
                            wrapMode: Text.Wrap
                            color: HostTheme.secondaryText
                        }
                    }
                }
                HostLink {
                    objectName: root.kind + "EmailLink"
                    visible: texts.mailtoLink.length > 0
                    model: root.model
                    text: texts.emailTitle
                    url: texts.mailtoLink
                    size: 13
                }
                HostSelectableText {
                    objectName: root.kind + "ContactAddress"
                    width: column.width
                    text: texts.email
                    size: 10
                }
                HostLink {
                    objectName: root.kind + "PrivacyLink"
                    visible: texts.privacyLink.length > 0
                    model: root.model
                    text: "Privacy policy on the web"
                    url: texts.privacyLink
                    size: 13
                }
                HostLink {
                    objectName: root.kind + "SupportLink"
                    visible: texts.supportLink.length > 0
                    model: root.model
                    text: "Support on the web"
                    url: texts.supportLink
                    size: 13
                }
            }
        }
    }
}
