import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The devices page (placeholder until the page lands).
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostViewState viewState

    spacing: 25

    HostPageHeading {
        title: "Devices"
        subtitle: ""
    }
}
