#pragma once

// The live preview image: draws the bridge's newest preview frame scaled to fit the item with its
// own aspect ratio (letter-boxed, never cropped). The frame's pixels are wrapped, not copied; the
// scene graph uploads them once per new frame.

#include <QtQml/qqmlregistration.h>
#include <QQuickItem>
#include <memory>

#include "app/interface/host_bridge.hpp"

namespace tessavue {

// The largest rectangle of `imageSize`'s aspect ratio inside `bounds`, centred.
QRectF fittedRect(QSizeF imageSize, QRectF bounds);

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

 private:
  void takeFrame();

  HostBridge* bridge = nullptr;
  QMetaObject::Connection changed;
  std::shared_ptr<const BGRAImage> frame;
  bool frameChanged = false;
};

}  // namespace tessavue
