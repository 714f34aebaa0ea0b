import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// A 1-point line across the column it stands in.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    Layout.preferredHeight: 1
    color: HostTheme.border
}
