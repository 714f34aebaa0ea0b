import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The settings page (placeholder until the page lands).
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostViewState viewState

    spacing: 26

    HostPageHeading {
        title: "Settings"
        subtitle: ""
    }
}
