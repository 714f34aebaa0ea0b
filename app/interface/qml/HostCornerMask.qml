import QtQuick

// Paints the four corners outside a rounded rectangle of `radius` in `color`, so the content
// beneath looks clipped to the rounded shape.
Canvas {
    id: root
    property real radius: 10
    property color color: "white"

    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const context = getContext("2d");
        context.reset();
        context.fillStyle = root.color;
        context.fillRule = Qt.OddEvenFill;
        context.beginPath();
        context.rect(0, 0, width, height);
        context.roundedRect(0, 0, width, height, radius, radius);
        context.fill();
    }
}
