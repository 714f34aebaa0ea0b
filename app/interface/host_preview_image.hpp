#pragma once

// The live preview image: draws the bridge's newest preview frame scaled to fit the item with its
// own aspect ratio (letter-boxed, never cropped). The frame's planes become pixels only when the
// item is drawn, at the size it covers on screen in device pixels (never above the frame's own),
// so the renderer copies them as they are instead of scaling them at every paint; a hidden window
// converts nothing and shows the newest frame when it is drawn again. Only the part of the picture
// that the frames changed since it was last drawn is converted again, and the picture is shown as
// square tiles so that the renderer paints again only the tiles that part touches.

#include <QtQml/qqmlregistration.h>
#include <QQuickItem>
#include <QSize>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/interface/host_bridge.hpp"
#include "platform/bgra_image.hpp"
#include "platform/preview_pixels.hpp"

namespace tessavue {

// The largest rectangle of `imageSize`'s aspect ratio inside `bounds`, centred.
QRectF fittedRect(QSizeF imageSize, QRectF bounds);

// `rect` (in scene coordinates) with its edges on whole device pixels of a window drawn at
// `devicePixelRatio`.
QRectF snappedToDevicePixels(const QRectF& rect, qreal devicePixelRatio);

// The size in pixels to make a preview of a `frame`-sized picture shown over `shown` device
// pixels: the shown size, or the frame's own when it is shown larger (the renderer enlarges it).
QSize previewPixelSize(QSize frame, QSize shown);

// The frame areas (in frame pixels) that cover the blocks flagged in `changedBlocks` (16-pixel
// blocks of a `width` × `height` frame, row by row) and few others: per run of block rows that
// change alike, the span of their changed blocks, short gaps between changes bridged. Nothing
// when the list is empty (any block may have changed) or does not fit the frame.
std::optional<std::vector<PixelArea>> changedFrameAreas(const std::vector<bool>& changedBlocks,
                                                        int width, int height);

class HostPreviewImage : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(HostBridge* source READ source WRITE setSource NOTIFY sourceChanged)

 public:
  explicit HostPreviewImage(QQuickItem* parent = nullptr);

  HostBridge* source() const { return bridge; }
  void setSource(HostBridge* value);

 signals:
  void sourceChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void takeFrame();
  // Brings `picture` up to the current frame where it is behind; the areas drawn (in picture
  // pixels), or nothing when the frame cannot be converted.
  std::optional<std::vector<PixelArea>> bringUpToDate();
  void forgetPicture();

  HostBridge* bridge = nullptr;
  QMetaObject::Connection changed;
  std::shared_ptr<const YUV420Image> frame;
  std::uint64_t frameNumber = 0;
  // The frame at the size it is shown, and the blocks of the frame that changed since it was
  // drawn: nothing when it is up to date, an empty list when any part may be behind.
  std::shared_ptr<BGRAImage> picture;
  std::optional<std::vector<bool>> undrawn = std::vector<bool>{};
  PreviewPixels pixels;
};

}  // namespace tessavue
