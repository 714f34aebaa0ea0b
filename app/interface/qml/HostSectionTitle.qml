import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// A section title with an optional detail line (left undefined: no second line; an empty text
// still takes its line).
ColumnLayout {
    id: root
    property string title
    property var detail: undefined

    spacing: 5

    HostText {
        text: root.title
        size: 14
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
    }
    HostText {
        objectName: "sectionDetail"
        Layout.fillWidth: true
        visible: root.detail !== undefined && root.detail !== null
        text: visible ? root.detail : ""
        size: 12
        wrapMode: Text.Wrap
        color: HostTheme.tertiaryText
    }
}
