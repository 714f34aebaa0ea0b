#pragma once

// The file manager over the freedesktop interfaces: org.freedesktop.FileManager1.ShowItems on
// the session bus to show an item selected; where no file manager answers it, and to open a
// folder, the desktop's opener (xdg-open) started with the path as its one argument.

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_files.hpp"

namespace tessavue {

class FreedesktopDesktopFiles final : public DesktopFiles {
 public:
  // `busAddress`: a private bus for tests, else the session bus. `opener`: the program that
  // opens a folder, looked up on PATH unless absolute.
  explicit FreedesktopDesktopFiles(std::optional<std::string> busAddress = std::nullopt,
                                   QString opener = QStringLiteral("xdg-open"));
  ~FreedesktopDesktopFiles() override;

  void showItem(const std::filesystem::path& item) override;
  bool openFolder(const std::filesystem::path& folder) override;

 private:
  std::optional<std::string> busAddress;
  QString connectionName;
  QString opener;
};

}  // namespace tessavue
