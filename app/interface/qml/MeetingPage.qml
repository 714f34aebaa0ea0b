import QtQuick
import QtQuick.Layouts
import Tessavue.Interface

// The meeting section: its heading, and the meeting controls once meeting mode is built.
ColumnLayout {
    id: root
    required property HostBridge model
    required property HostViewState viewState

    spacing: 24

    HostPageHeading {
        title: "Meeting"
        subtitle: "Your meeting on Mac. Your camera and sound on your phone."
    }
    HostHint {
        text: "Meeting mode is not available in this version yet."
    }
}
