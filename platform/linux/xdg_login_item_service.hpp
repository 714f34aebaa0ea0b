#pragma once

// The login item as an XDG autostart entry, <config home>/autostart/tessavue.desktop, which the
// desktop session reads at login. The entry counts as registered while it exists and is not
// switched off (Hidden=true, or GNOME's X-GNOME-Autostart-enabled=false). Desktops here never
// ask the user to approve a new entry, so "requires approval" never occurs.

#include <filesystem>
#include <string>

#include "platform/login_item_service.hpp"

namespace tessavue {

class XdgLoginItemService final : public LoginItemService {
 public:
  // The user's autostart folder, starting the installed application.
  XdgLoginItemService();
  XdgLoginItemService(std::filesystem::path configHome, std::filesystem::path executable);

  LoginItemStatus status() const override;
  // Writes the entry (replacing a switched-off one); throws LoginItemError.
  void registerItem() override;
  // Removes the entry; throws LoginItemError.
  void unregisterItem() override;

  const std::filesystem::path& entryFile() const { return entry; }

 private:
  std::filesystem::path entry;
  std::filesystem::path executable;
};

// The Exec= value that starts `executable` with no arguments. The path is always quoted and
// escaped (quoting, field codes, then the string escapes, in the order readers undo them), so no
// character in it can add an argument, expand a field code or reach a shell. Throws
// LoginItemError for a path an entry cannot hold (relative, control characters, not UTF-8).
std::string desktopEntryExec(const std::filesystem::path& executable);

// Where the installed application's executable lives (the install prefix's bin/tessavue).
std::filesystem::path installedExecutable();

// Whether the executable at `running` (this process's /proc/self/exe) is the one installed at
// `installed`, after resolving links in both.
bool isInstalledExecutable(const std::filesystem::path& running,
                           const std::filesystem::path& installed);

}  // namespace tessavue
