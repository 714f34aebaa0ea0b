import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The overview page with the pairing card (placeholder until the page lands).
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostViewState viewState
    property bool compact: false

    spacing: 25

    HostPageHeading {
        title: "Overview"
        subtitle: root.model.status
    }
}
