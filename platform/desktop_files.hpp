#pragma once

// The desktop's file manager: showing one item selected in a window of its own, and opening a
// folder. Main thread only.

#include <filesystem>
#include <memory>

namespace tessavue {

class DesktopFiles {
 public:
  virtual ~DesktopFiles() = default;
  // Shows a file-manager window with `item` selected. The file manager reports nothing back.
  virtual void showItem(const std::filesystem::path& item) = 0;
  // Opens `folder` in the file manager; false when nothing could be started to open it.
  virtual bool openFolder(const std::filesystem::path& folder) = 0;
};

// The desktop's own file manager, on the session bus.
std::unique_ptr<DesktopFiles> makeDesktopFiles();

}  // namespace tessavue
