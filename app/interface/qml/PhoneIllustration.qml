import QtQuick
import Tessavue.Interface

// The connected card's drawing: a soft display tile with a fine centre line, outlined, tilted by
// −8 degrees, with a soft shadow below. It takes 137 × 91 of the layout; the tilt and the shadow
// draw beyond that.
Item {
    id: root
    implicitWidth: 137
    implicitHeight: 91
    Accessible.ignored: true

    Canvas {
        id: drawing
        // Room for the tilted corners and the shadow's blur around the 137 × 91 frame.
        anchors.centerIn: parent
        width: parent.width + 60
        height: parent.height + 60
        readonly property color fill: HostTheme.accentSoft
        readonly property color line: HostTheme.accent
        readonly property color outline: HostTheme.secondaryText
        onFillChanged: requestPaint()
        onLineChanged: requestPaint()
        onOutlineChanged: requestPaint()
        onPaint: {
            const context = getContext("2d");
            const w = root.width;
            const h = root.height;
            const radius = 11;
            context.reset();
            context.save();
            context.translate(width / 2, height / 2);
            context.rotate(-8 * Math.PI / 180);
            context.shadowColor = Qt.rgba(0, 0, 0, 0.12);
            context.shadowBlur = 7;
            context.shadowOffsetX = 0;
            context.shadowOffsetY = 5;
            context.fillStyle = fill;
            context.beginPath();
            context.roundedRect(-w / 2, -h / 2, w, h, radius, radius);
            context.fill();
            context.shadowColor = "transparent";
            context.fillStyle = Qt.rgba(line.r, line.g, line.b, 0.18);
            context.fillRect(-0.5, -h / 2, 1, h);
            context.strokeStyle = Qt.rgba(outline.r, outline.g, outline.b, 0.65);
            context.lineWidth = 3;
            context.beginPath();
            context.roundedRect(-w / 2, -h / 2, w, h, radius, radius);
            context.stroke();
            context.restore();
        }
    }
    HostSymbol {
        anchors.centerIn: parent
        rotation: -8
        name: "display"
        size: 34
        font.weight: Font.ExtraLight
        color: HostTheme.accent
    }
}
