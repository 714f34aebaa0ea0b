#pragma once

// The user's defaults in one small JSON object, <config home>/tessavue/defaults.json. Every read
// goes to the file, so two copies of the program agree; every write replaces the file in one
// rename. A missing, oversized or corrupt file reads as empty.

#include <filesystem>

#include "platform/defaults.hpp"

namespace tessavue {

class XdgDefaults final : public Defaults {
 public:
  // Under the user's configuration folder (XDG_CONFIG_HOME or ~/.config).
  XdgDefaults();
  explicit XdgDefaults(std::filesystem::path configHome);

  bool boolForKey(std::string_view key) const override;
  bool setBool(std::string_view key, bool value) override;

  const std::filesystem::path& file() const { return settingsFile; }

 private:
  std::filesystem::path settingsFile;
};

}  // namespace tessavue
