#pragma once

// The 16-pixel JPEG blocks of a frame that changed over a run of frames, as the capture passes
// them on: one flag per block, row by row (`CaptureSample::changedBlocks`); an empty list means
// that any block may have changed.

#include <cstddef>
#include <optional>
#include <vector>

namespace tessavue {

// Adds the changes `more` of one frame to those `gathered` over the frames before it (nothing
// before the first). Lists of another length (a new size) make every block count as changed.
inline void gatherChangedBlocks(std::optional<std::vector<bool>>& gathered,
                                const std::vector<bool>& more) {
  if (!gathered) {
    gathered = more;
    return;
  }
  if (gathered->empty()) return;
  if (more.empty() || more.size() != gathered->size()) {
    gathered->clear();
    return;
  }
  for (std::size_t block = 0; block < more.size(); ++block) {
    if (more[block]) (*gathered)[block] = true;
  }
}

}  // namespace tessavue
