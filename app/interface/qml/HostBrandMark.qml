import QtQuick
import Tessavue.Interface

// The application's mark: a green tile with a display and a small phone beside it.
Item {
    id: root
    property real size: 36

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    Canvas {
        id: base
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onPaint: {
            const context = getContext("2d");
            const s = width;
            const r = 0.25 * s;
            context.reset();
            const gradient = context.createLinearGradient(0, 0, s, s);
            gradient.addColorStop(0, Qt.rgba(0.22, 0.47, 0.40, 1));
            gradient.addColorStop(1, Qt.rgba(0.08, 0.31, 0.25, 1));
            context.fillStyle = gradient;
            context.beginPath();
            context.roundedRect(0, 0, s, s, r, r);
            context.fill();
        }
    }

    HostSymbol {
        x: (root.size - width) / 2 - 0.06 * root.size
        y: (root.size - height) / 2 - 0.02 * root.size
        name: "display"
        size: 0.46 * root.size
        color: Qt.rgba(1, 1, 1, 0.92)
    }

    // The outline is centred on the tile's edge, so the rectangle grows by one line width.
    Rectangle {
        readonly property real lineWidth: Math.max(1, 0.035 * root.size)
        width: 0.23 * root.size + lineWidth
        height: 0.37 * root.size + lineWidth
        x: (root.size - width) / 2 + 0.23 * root.size
        y: (root.size - height) / 2 + 0.13 * root.size
        radius: 0.045 * root.size + lineWidth / 2
        color: Qt.rgba(0.13, 0.39, 0.32, 1)
        border.width: lineWidth
        border.color: Qt.rgba(0.72, 0.90, 0.81, 1)
    }
}
