#include "app/interface/host_preview_image.hpp"

#include <QImage>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace tessavue {
namespace {

// The image shown, the one before it that a texture may still hold, and one being made.
constexpr std::size_t keptImages = 3;

// Keeps the pixels alive for as long as a QImage wraps them.
void releasePixels(void* holder) { delete static_cast<std::shared_ptr<const BGRAImage>*>(holder); }

QImage wrap(const std::shared_ptr<const BGRAImage>& pixels) {
  auto* holder = new std::shared_ptr<const BGRAImage>(pixels);
  // Blue, green, red, then an opaque byte: 32-bit RGB on little-endian.
  return QImage(pixels->bytes.data(), pixels->width, pixels->height,
                static_cast<qsizetype>(pixels->stride), QImage::Format_RGB32, releasePixels,
                holder);
}

// Owns the texture it shows, and the one it showed until the next frame replaced it.
class FrameNode final : public QSGSimpleTextureNode {
 public:
  void show(std::unique_ptr<QSGTexture> next) {
    setTexture(next.get());
    owned = std::move(next);
  }

 private:
  std::unique_ptr<QSGTexture> owned;
};

}  // namespace

QRectF fittedRect(QSizeF imageSize, QRectF bounds) {
  if (imageSize.isEmpty() || bounds.isEmpty()) return {};
  const QSizeF fitted = imageSize.scaled(bounds.size(), Qt::KeepAspectRatio);
  return {bounds.x() + (bounds.width() - fitted.width()) / 2,
          bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

QRectF snappedToDevicePixels(const QRectF& rect, qreal devicePixelRatio) {
  if (!(devicePixelRatio > 0)) devicePixelRatio = 1;
  const qreal left = std::round(rect.left() * devicePixelRatio);
  const qreal top = std::round(rect.top() * devicePixelRatio);
  const qreal right = std::round(rect.right() * devicePixelRatio);
  const qreal bottom = std::round(rect.bottom() * devicePixelRatio);
  return {left / devicePixelRatio, top / devicePixelRatio, (right - left) / devicePixelRatio,
          (bottom - top) / devicePixelRatio};
}

QSize previewPixelSize(QSize frame, QSize shown) {
  if (frame.isEmpty() || shown.isEmpty()) return {};
  if (shown.width() >= frame.width() || shown.height() >= frame.height()) return frame;
  return shown;
}

HostPreviewImage::HostPreviewImage(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents, true);
}

void HostPreviewImage::setSource(HostBridge* value) {
  if (value == bridge) return;
  disconnect(changed);
  bridge = value;
  if (bridge) {
    changed = connect(bridge, &HostBridge::previewFrameChanged, this, [this] { takeFrame(); });
  }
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
  update();
}

void HostPreviewImage::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  // A frame that came while the item was hidden is converted once it is shown.
  if (change == ItemVisibleHasChanged && value.boolValue) update();
}

std::shared_ptr<const BGRAImage> HostPreviewImage::convert(QSize size) {
  std::shared_ptr<BGRAImage> target;
  for (auto& candidate : kept) {
    if (candidate.use_count() == 1 && candidate->width == size.width() &&
        candidate->height == size.height()) {
      target = candidate;
      break;
    }
  }
  if (target) {
    // The last other holder's release (a texture may let go on the render thread) came first.
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    target = std::make_shared<BGRAImage>(PreviewPixels::blankTarget(size.width(), size.height()));
    const auto free = std::find_if(kept.begin(), kept.end(),
                                   [](const auto& old) { return old.use_count() == 1; });
    if (free != kept.end()) {
      *free = target;
    } else if (kept.size() < keptImages) {
      kept.push_back(target);
    }
  }
  if (!pixels.draw(*frame, *target)) return nullptr;
  return target;
}

QSGNode* HostPreviewImage::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<FrameNode*>(old);
  if (!frame || !window()) {
    delete node;
    convertedSize = {};
    return nullptr;
  }
  // Nothing is drawn for a hidden item: its frame waits.
  if (!isVisible()) return node;
  const qreal ratio = window()->effectiveDevicePixelRatio();
  const QRectF fitted = fittedRect(QSizeF(frame->width, frame->height), boundingRect());
  QRectF scene = snappedToDevicePixels(mapRectToScene(fitted), ratio);
  QSize shown(static_cast<int>(std::lround(scene.width() * ratio)),
              static_cast<int>(std::lround(scene.height() * ratio)));
  if (shown.width() > 1 && shown.width() % 2 != 0) {
    // The converter's vector code takes even widths only, and is four times slower otherwise: one
    // device pixel less, which the area's border covers.
    shown.setWidth(shown.width() - 1);
    scene.setWidth(shown.width() / ratio);
  }
  const QRectF shownRect = mapRectFromScene(scene);
  const QSize size = previewPixelSize(QSize(frame->width, frame->height), shown);
  if (size.isEmpty()) {
    delete node;
    convertedSize = {};
    return nullptr;
  }
  if (!node) {
    node = new FrameNode();
    node->setFiltering(QSGTexture::Linear);
    frameChanged = true;
  }
  if (frameChanged || size != convertedSize) {
    if (auto converted = convert(size)) {
      node->show(std::unique_ptr<QSGTexture>(window()->createTextureFromImage(wrap(converted))));
      convertedSize = size;
    }
    frameChanged = false;
  }
  if (!node->texture()) {
    delete node;
    return nullptr;
  }
  node->setRect(shownRect);
  return node;
}

}  // namespace tessavue
