import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The one-time offer to open at login (placeholder until the settings page lands). `startup` is
// the bridge's launchAtLogin controller, or null.
ColumnLayout {
    id: root
    property QtObject startup: null

    visible: startup !== null && startup.offersAutomaticLaunch
    spacing: 0
}
