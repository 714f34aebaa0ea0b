#pragma once

// A few pictures of one size that are written again once nobody holds them any more, so that a
// stream of frames does not allocate (and the kernel does not zero) a picture for every frame.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/bgra_image.hpp"

namespace tessavue {

class BGRAImagePool {
 public:
  explicit BGRAImagePool(std::size_t kept = 4) : kept(kept) {}

  // A picture of this size and stride that only the caller holds; its pixels are whatever they
  // were. Pictures still held elsewhere are never handed out; when all are, a new one is made.
  // Only the pool's own thread calls this; holders may let go on any thread.
  std::shared_ptr<BGRAImage> take(int width, int height, std::size_t stride) {
    if (width != poolWidth || height != poolHeight || stride != poolStride) {
      pictures.clear();  // pictures still held live on with their holders
      poolWidth = width;
      poolHeight = height;
      poolStride = stride;
    }
    for (const auto& picture : pictures) {
      if (picture.use_count() == 1) {
        // The holder's last reads came before its release of the picture.
        std::atomic_thread_fence(std::memory_order_acquire);
        return picture;
      }
    }
    auto fresh = std::make_shared<BGRAImage>();
    fresh->width = width;
    fresh->height = height;
    fresh->stride = stride;
    fresh->bytes.resize(stride * static_cast<std::size_t>(height));
    if (pictures.size() < kept) pictures.push_back(fresh);
    return fresh;
  }

 private:
  std::size_t kept;
  std::vector<std::shared_ptr<BGRAImage>> pictures;
  int poolWidth = 0;
  int poolHeight = 0;
  std::size_t poolStride = 0;
};

}  // namespace tessavue
