import QtQuick
import Tessavue.Interface

// Read-only text the user can select and copy, wrapping to as many lines as it needs.
TextEdit {
    property real size: 13

    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    font.family: HostTheme.fontFamily
    font.pixelSize: size
    color: HostTheme.primaryText
    selectionColor: HostTheme.accentSoft
    selectedTextColor: HostTheme.primaryText
}
