#include "platform/linux/xdg_login_item_service.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "common/text.hpp"
#include "platform/linux/xdg_paths.hpp"

#ifndef TESSAVUE_INSTALLED_EXECUTABLE
#error "TESSAVUE_INSTALLED_EXECUTABLE must name the installed executable"
#endif

namespace tessavue {
namespace {

// 64 KiB: an autostart entry is a few lines; a larger file is not read into memory.
constexpr std::size_t maximumEntryBytes = 64 * 1024;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Whether the entry's main group switches it off. Only "[Desktop Entry]" counts; localised keys
// ("Hidden[de]") and other groups are not the flag.
bool isSwitchedOff(std::string_view text) {
  bool inMainGroup = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, equals));
    const auto value = trim(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

}  // namespace

std::string desktopEntryExec(const std::filesystem::path& executable) {
  const std::string& path = executable.native();
  if (path.empty() || path.front() != '/' || !isValidUtf8(path)) {
    throw LoginItemError("The application’s location cannot be written into a startup entry.");
  }
  std::string value = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      throw LoginItemError("The application’s location cannot be written into a startup entry.");
    }
    switch (c) {
      // Inside the quotes these four keep their meaning unless escaped; the backslash that
      // escapes is itself doubled for the string rule, which readers apply first.
      case '"':
      case '`':
      case '$':
        value += "\\\\";
        value += c;
        break;
      case '\\':
        value += "\\\\\\\\";
        break;
      case '%':  // field codes start with %; %% is a literal one
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  value += '"';
  return value;
}

XdgLoginItemService::XdgLoginItemService()
    : XdgLoginItemService(xdg::configHome(), installedExecutable()) {}

XdgLoginItemService::XdgLoginItemService(std::filesystem::path configHome,
                                         std::filesystem::path executable)
    : entry(std::move(configHome) / "autostart" / "tessavue.desktop"),
      executable(std::move(executable)) {}

LoginItemStatus XdgLoginItemService::status() const {
  // An entry that cannot be read cannot be started by the session either.
  const auto text = xdg::readSmallFile(entry, maximumEntryBytes);
  if (!text || isSwitchedOff(*text)) return LoginItemStatus::notRegistered;
  return LoginItemStatus::enabled;
}

void XdgLoginItemService::registerItem() {
  const std::string exec = desktopEntryExec(executable);
  // An entry that starts nothing would show the setting as on while login starts nothing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(executable, error) ||
      ::access(executable.c_str(), X_OK) != 0) {
    throw LoginItemError("Quenby Arc is not installed at " + executable.string() + ".");
  }
  const std::string contents =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quenby Arc\n"
      "Exec=" +
      exec + "\n";
  if (auto failure = xdg::writeFileAtomically(entry, contents, 0644)) {
    throw LoginItemError("The startup entry could not be saved (" + *failure + ").");
  }
}

void XdgLoginItemService::unregisterItem() {
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
    throw LoginItemError("The startup entry could not be removed (" +
                         std::string(std::strerror(errno)) + ").");
  }
}

std::filesystem::path installedExecutable() { return TESSAVUE_INSTALLED_EXECUTABLE; }

bool isInstalledExecutable(const std::filesystem::path& running,
                           const std::filesystem::path& installed) {
  std::error_code error;
  const auto runningFile = std::filesystem::canonical(running, error);
  if (error) return false;
  const auto installedFile = std::filesystem::canonical(installed, error);
  if (error) return false;
  return runningFile == installedFile;
}

std::shared_ptr<LoginItemService> systemLoginItemService() {
  return std::make_shared<XdgLoginItemService>();
}

bool isInstalledApplication() {
  return isInstalledExecutable("/proc/self/exe", installedExecutable());
}

}  // namespace tessavue
