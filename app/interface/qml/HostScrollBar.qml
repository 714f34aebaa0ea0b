import QtQuick
import QtQuick.Controls.Basic
import Tessavue.Interface

// The vertical scroll indicator of the window's scrolling columns: shown whenever the content is
// taller than the view, so it says that the page goes on, and gone when everything fits.
ScrollBar {
    id: root

    policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    contentItem: Rectangle {
        objectName: "scrollHandle"
        implicitWidth: 6
        implicitHeight: 6
        radius: width / 2
        color: root.pressed || root.hovered ? HostTheme.secondaryText : HostTheme.tertiaryText
        opacity: 0.6
    }
}
