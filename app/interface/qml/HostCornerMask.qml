import QtQuick

// Paints the four corners outside a rounded rectangle of `radius` in `color`, so the content
// beneath looks clipped to the rounded shape. Each corner is a small canvas of its own: over a
// live preview the whole area is drawn again five times a second, and a canvas as large as the
// area cost a blend of every one of its pixels (on several threads) for the sake of four corners.
// Every corner draws the whole outline from the mask's origin, so its pixels are those one canvas
// over the whole area would have.
Item {
    id: root
    property real radius: 10
    property color color: "white"

    // Whole pixels from the mask's origin, so each corner rasterises on the same grid, with room
    // for the outline's antialiased edge.
    readonly property int cornerSize: Math.ceil(radius) + 1
    readonly property int rightColumn: Math.max(0, Math.floor(width - cornerSize))
    readonly property int bottomRow: Math.max(0, Math.floor(height - cornerSize))

    component Corner: Canvas {
        id: corner
        width: Math.min(root.cornerSize, Math.ceil(root.width) - x)
        height: Math.min(root.cornerSize, Math.ceil(root.height) - y)

        onXChanged: requestPaint()
        onYChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        Connections {
            target: root
            function onColorChanged() { corner.requestPaint() }
            function onWidthChanged() { corner.requestPaint() }
            function onHeightChanged() { corner.requestPaint() }
            function onRadiusChanged() { corner.requestPaint() }
        }
        onPaint: {
            const context = getContext("2d");
            context.reset();
            context.translate(-x, -y);
            context.fillStyle = root.color;
            context.fillRule = Qt.OddEvenFill;
            context.beginPath();
            context.rect(0, 0, root.width, root.height);
            context.roundedRect(0, 0, root.width, root.height, root.radius, root.radius);
            context.fill();
        }
    }

    Corner { x: 0; y: 0 }
    Corner { x: root.rightColumn; y: 0 }
    Corner { x: 0; y: root.bottomRow }
    Corner { x: root.rightColumn; y: root.bottomRow }
}
