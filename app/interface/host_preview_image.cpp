#include "app/interface/host_preview_image.hpp"

#include <QImage>
#include <QQuickWindow>
#include <QSGNode>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <algorithm>
#include <cmath>

#include "app/host/changed_blocks.hpp"

namespace tessavue {
namespace {

// The side of a tile in device pixels: a change of a few blocks repaints a few tiles, and the
// whole picture stays a few dozen nodes.
constexpr int tileSide = 128;
// Unchanged blocks between two changes of a block row that are drawn with them: fewer areas,
// for the cost of converting a few pixels more.
constexpr int bridgedBlocks = 2;

// Keeps the pixels alive for as long as a QImage wraps them.
void releasePixels(void* holder) { delete static_cast<std::shared_ptr<const BGRAImage>*>(holder); }

// The pixels of `area` of `pixels`, not copied.
QImage wrap(const std::shared_ptr<const BGRAImage>& pixels, const PixelArea& area) {
  auto* holder = new std::shared_ptr<const BGRAImage>(pixels);
  // Blue, green, red, then an opaque byte: 32-bit RGB on little-endian.
  return QImage(pixels->bytes.data() + pixels->stride * static_cast<std::size_t>(area.top) +
                    static_cast<std::size_t>(area.left) * 4,
                area.right - area.left, area.bottom - area.top,
                static_cast<qsizetype>(pixels->stride), QImage::Format_RGB32, releasePixels,
                holder);
}

bool overlap(const PixelArea& a, const PixelArea& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Owns the texture it shows, and the one it showed until the next frame replaced it.
class TileNode final : public QSGSimpleTextureNode {
 public:
  explicit TileNode(PixelArea area) : area(area) { setFiltering(QSGTexture::Linear); }

  void show(std::unique_ptr<QSGTexture> next) {
    setTexture(next.get());
    owned = std::move(next);
  }

  const PixelArea area;  // of the picture

 private:
  std::unique_ptr<QSGTexture> owned;
};

// The picture's tiles, row by row; its children.
class PictureNode final : public QSGNode {
 public:
  PictureNode(QSize size, int side) : size(size), side(side) {
    for (int top = 0; top < size.height(); top += side) {
      for (int left = 0; left < size.width(); left += side) {
        auto* tile = new TileNode(
            {left, top, std::min(left + side, size.width()), std::min(top + side, size.height())});
        tile->setFlag(QSGNode::OwnedByParent);
        appendChildNode(tile);
        tiles.push_back(tile);
      }
    }
  }

  const QSize size;
  const int side;
  std::vector<TileNode*> tiles;
  bool shown = false;  // every tile has a texture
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

std::optional<std::vector<PixelArea>> changedFrameAreas(const std::vector<bool>& changedBlocks,
                                                        int width, int height) {
  constexpr int block = YUV420Image::blockRowHeight;
  if (width < 1 || height < 1) return std::nullopt;
  const int columns = (width + block - 1) / block;
  const int rows = (height + block - 1) / block;
  if (changedBlocks.empty() ||
      changedBlocks.size() != static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)) {
    return std::nullopt;
  }
  // Areas in blocks; those whose bottom is the row before the current one may grow by a row.
  std::vector<PixelArea> areas;
  std::size_t open = 0;  // areas before this one are finished
  std::vector<std::pair<int, int>> spans;
  for (int row = 0; row < rows; ++row) {
    spans.clear();
    const auto changed = [&](int column) {
      return changedBlocks[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                           static_cast<std::size_t>(column)];
    };
    for (int column = 0; column < columns; ++column) {
      if (!changed(column)) continue;
      int end = column + 1;
      while (end < columns && changed(end)) ++end;
      if (!spans.empty() && column - spans.back().second <= bridgedBlocks) {
        spans.back().second = end;
      } else {
        spans.emplace_back(column, end);
      }
      column = end;
    }
    const std::size_t previousRow = areas.size();
    for (const auto& [left, right] : spans) {
      const auto same = std::find_if(areas.begin() + static_cast<std::ptrdiff_t>(open),
                                     areas.begin() + static_cast<std::ptrdiff_t>(previousRow),
                                     [&, left = left, right = right](const PixelArea& area) {
                                       return area.left == left && area.right == right;
                                     });
      if (same != areas.begin() + static_cast<std::ptrdiff_t>(previousRow)) {
        same->bottom = row + 1;
      } else {
        areas.push_back({left, row, right, row + 1});
      }
    }
    // Areas that did not reach this row are finished: move them before the open ones.
    for (std::size_t index = open; index < areas.size(); ++index) {
      if (areas[index].bottom <= row) std::swap(areas[index], areas[open++]);
    }
  }
  for (auto& area : areas) {
    area = {area.left * block, area.top * block, std::min(area.right * block, width),
            std::min(area.bottom * block, height)};
  }
  return areas;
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
  // Another source's numbers say nothing about this one's.
  frame.reset();
  takeFrame();
  emit sourceChanged();
}

void HostPreviewImage::takeFrame() {
  auto next = bridge ? bridge->previewImage() : nullptr;
  const std::uint64_t number = bridge ? bridge->previewNumber() : 0;
  if (next == frame && number == frameNumber) return;
  // The changes say what differs from the frame before only when that is the one seen last.
  const bool follows = frame && next && number == frameNumber + 1 && next->width == frame->width &&
                       next->height == frame->height;
  gatherChangedBlocks(undrawn, follows ? bridge->previewChangedBlocks() : std::vector<bool>{});
  frame = std::move(next);
  frameNumber = number;
  update();
}

void HostPreviewImage::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  // The rectangle is fitted in updatePaintNode, so a resize needs a pass, though no new upload.
  update();
}

void HostPreviewImage::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  // A frame that came while the item was hidden is converted once it is shown.
  if (change == ItemVisibleHasChanged && value.boolValue) update();
}

void HostPreviewImage::forgetPicture() {
  picture.reset();
  undrawn = std::vector<bool>{};
}

std::optional<std::vector<PixelArea>> HostPreviewImage::bringUpToDate() {
  if (!undrawn) return std::vector<PixelArea>{};
  const PixelArea whole{0, 0, picture->width, picture->height};
  std::vector<PixelArea> drawn;
  const auto areas = changedFrameAreas(*undrawn, frame->width, frame->height);
  if (!areas) {
    // Any part may be behind.
    if (!pixels.draw(*frame, *picture)) return std::nullopt;
    drawn.push_back(whole);
  } else {
    for (const PixelArea& area : *areas) {
      const PixelArea reached =
          PreviewPixels::reach(frame->width, frame->height, picture->width, picture->height, area);
      if (reached.empty()) continue;
      if (!pixels.drawArea(*frame, *picture, reached)) return std::nullopt;
      drawn.push_back(reached);
    }
  }
  undrawn.reset();
  return drawn;
}

QSGNode* HostPreviewImage::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<PictureNode*>(old);
  const auto nothing = [&]() -> QSGNode* {
    delete node;
    forgetPicture();
    return nullptr;
  };
  if (!frame || !window()) return nothing();
  // Nothing is drawn for a hidden item: its frame waits.
  if (!isVisible()) return node;
  const qreal ratio = window()->effectiveDevicePixelRatio();
  const QRectF fitted = fittedRect(QSizeF(frame->width, frame->height), boundingRect());
  const QRectF scene = snappedToDevicePixels(mapRectToScene(fitted), ratio);
  const QSize shown(static_cast<int>(std::lround(scene.width() * ratio)),
                    static_cast<int>(std::lround(scene.height() * ratio)));
  const QRectF shownRect = mapRectFromScene(scene);
  const QSize size = previewPixelSize(QSize(frame->width, frame->height), shown);
  if (size.isEmpty()) return nothing();
  if (!picture || picture->width != size.width() || picture->height != size.height()) {
    picture = std::make_shared<BGRAImage>(PreviewPixels::blankTarget(size.width(), size.height()));
    undrawn = std::vector<bool>{};
  }
  // A picture the renderer enlarges is one tile, so that its filter blends across the whole.
  const int side = size == shown ? tileSide : std::max(size.width(), size.height());
  if (node && (node->size != size || node->side != side)) {
    delete node;
    node = nullptr;
  }
  // A new node's tiles all take the picture.
  if (!node) node = new PictureNode(size, side);

  const auto drawn = bringUpToDate();
  if (drawn) {
    for (TileNode* tile : node->tiles) {
      const bool touched =
          !node->shown || std::any_of(drawn->begin(), drawn->end(), [&](const PixelArea& area) {
            return overlap(area, tile->area);
          });
      if (!touched) continue;
      tile->show(
          std::unique_ptr<QSGTexture>(window()->createTextureFromImage(wrap(picture, tile->area))));
    }
    node->shown = true;
  } else {
    // The frame cannot be converted: what is shown stays, and all of it is drawn next time.
    undrawn = std::vector<bool>{};
  }
  if (!node->shown) {
    delete node;
    return nullptr;
  }
  const qreal scaleX = shownRect.width() / size.width();
  const qreal scaleY = shownRect.height() / size.height();
  for (TileNode* tile : node->tiles) {
    const PixelArea& area = tile->area;
    tile->setRect(QRectF(shownRect.x() + area.left * scaleX, shownRect.y() + area.top * scaleY,
                         (area.right - area.left) * scaleX, (area.bottom - area.top) * scaleY));
  }
  return node;
}

}  // namespace tessavue
