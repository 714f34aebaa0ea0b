/*
 * Turns the bridge's preview frames into one textured rectangle in the scene graph. A capture
 * change leads to takeFrame, which keeps the newest frame and marks it as not yet uploaded; the
 * next updatePaintNode uploads it if marked and refits the rectangle on every pass.
 */
#include "app/interface/host_preview_image.hpp"

#include <QImage>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

namespace tessavue {
namespace {

// Keeps the frame alive for as long as a QImage wraps its pixels.
void releaseFrame(void* holder) { delete static_cast<std::shared_ptr<const BGRAImage>*>(holder); }

QImage wrap(const std::shared_ptr<const BGRAImage>& frame) {
  // This heap copy of the shared pointer is one more owner of the pixels; QImage passes it to
  // releaseFrame when its last copy goes.
  auto* holder = new std::shared_ptr<const BGRAImage>(frame);
  // Blue, green, red, then a byte the display may leave unset: 32-bit RGB on little-endian.
  return QImage(frame->bytes.data(), frame->width, frame->height,
                static_cast<qsizetype>(frame->stride), QImage::Format_RGB32, releaseFrame, holder);
}

// Owns the texture it shows, and the one it showed until the next frame replaced it.
class FrameNode final : public QSGSimpleTextureNode {
 public:
  void show(std::unique_ptr<QSGTexture> next) {
    // The node must point at the new texture before the assignment below frees the old one.
    setTexture(next.get());
    texture = std::move(next);
  }

 private:
  std::unique_ptr<QSGTexture> texture;
};

}  // namespace

QRectF fittedRect(QSizeF imageSize, QRectF bounds) {
  if (imageSize.isEmpty() || bounds.isEmpty()) return {};
  // A 1920x1080 image in 800x600 bounds becomes 800x450, and the centring below puts it 75 down
  // from the top.
  const QSizeF fitted = imageSize.scaled(bounds.size(), Qt::KeepAspectRatio);
  return {bounds.x() + (bounds.width() - fitted.width()) / 2,
          bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

HostPreviewImage::HostPreviewImage(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents, true);
}

void HostPreviewImage::setSource(HostBridge* value) {
  if (value == bridge) return;
  disconnect(changed);
  bridge = value;
  if (bridge) changed = connect(bridge, &HostBridge::captureChanged, this, [this] { takeFrame(); });
  // Picks up the new bridge's current frame at once, or drops the old one when the bridge is null.
  takeFrame();
  emit sourceChanged();
}

void HostPreviewImage::takeFrame() {
  auto next = bridge ? bridge->previewImage() : nullptr;
  if (next == frame) return;
  frame = std::move(next);
  frameChanged = true;
  update();
}

void HostPreviewImage::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  // The rectangle is fitted in updatePaintNode, so a resize needs a pass, though no new upload.
  update();
}

QSGNode* HostPreviewImage::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<FrameNode*>(old);
  if (!frame || !window()) {
    delete node;
    return nullptr;
  }
  if (!node) {
    node = new FrameNode();
    node->setFiltering(QSGTexture::Linear);
    // A new node has no texture, so the kept frame is uploaded again even if an earlier node
    // already showed it.
    frameChanged = true;
  }
  if (frameChanged) {
    node->show(std::unique_ptr<QSGTexture>(window()->createTextureFromImage(wrap(frame))));
    frameChanged = false;
  }
  node->setRect(fittedRect(QSizeF(frame->width, frame->height), boundingRect()));
  return node;
}

}  // namespace tessavue
