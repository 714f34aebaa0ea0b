#include "platform/linux/xdg_defaults.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "platform/linux/xdg_paths.hpp"

namespace tessavue {
namespace {

// 64 KiB: a handful of flags takes a few hundred bytes; anything near this size is not ours and
// is not read into memory.
constexpr std::size_t maximumSettingsBytes = 64 * 1024;

nlohmann::json readSettings(const std::filesystem::path& file) {
  const auto text = xdg::readSmallFile(file, maximumSettingsBytes);
  if (!text) return nlohmann::json::object();
  auto settings = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!settings.is_object()) return nlohmann::json::object();
  return settings;
}

}  // namespace

XdgDefaults::XdgDefaults() : XdgDefaults(xdg::configHome()) {}

XdgDefaults::XdgDefaults(std::filesystem::path configHome)
    : settingsFile(std::move(configHome) / "tessavue" / "defaults.json") {}

bool XdgDefaults::boolForKey(std::string_view key) const {
  const auto settings = readSettings(settingsFile);
  const auto found = settings.find(std::string(key));
  return found != settings.end() && found->is_boolean() && found->get<bool>();
}

bool XdgDefaults::setBool(std::string_view key, bool value) {
  auto settings = readSettings(settingsFile);
  settings[std::string(key)] = value;
  std::string text;
  try {
    // Keys are ours, but a corrupt file may have held text that is not UTF-8: replace it rather
    // than fail the write.
    text = settings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (const nlohmann::json::exception&) {
    logError("Couldn’t save settings: they could not be encoded.");
    return false;
  }
  if (auto failure = xdg::writeFileAtomically(settingsFile, text, 0600)) {
    logError("Couldn’t save settings: " + *failure);
    return false;
  }
  return true;
}

std::shared_ptr<Defaults> standardDefaults() { return std::make_shared<XdgDefaults>(); }

}  // namespace tessavue
