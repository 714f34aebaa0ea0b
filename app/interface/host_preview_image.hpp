#pragma once

// The live preview image: draws the bridge's newest preview frame scaled to fit the item with its
// own aspect ratio (letter-boxed, never cropped). The frame's planes become pixels only when the
// item is drawn, at the size it covers on screen in device pixels (never above the frame's own),
// so the renderer copies them as they are instead of scaling them at every paint; a hidden window
// converts nothing and shows the newest frame when it is drawn again.

#include <QtQml/qqmlregistration.h>
#include <QQuickItem>
#include <QSize>
#include <memory>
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
  // Pixels of the current frame at `size`, in one of the images made before that nobody holds any
  // more (or a new one); nothing when the frame cannot be converted.
  std::shared_ptr<const BGRAImage> convert(QSize size);

  HostBridge* bridge = nullptr;
  QMetaObject::Connection changed;
  std::shared_ptr<const YUV420Image> frame;
  bool frameChanged = false;
  // What the node shows, and the images its textures may still hold.
  QSize convertedSize;
  PreviewPixels pixels;
  std::vector<std::shared_ptr<BGRAImage>> kept;
};

}  // namespace tessavue
