import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The quick guide page (placeholder until the page lands).
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostViewState viewState

    spacing: 24

    HostPageHeading {
        title: "Quick guide"
        subtitle: ""
    }
}
