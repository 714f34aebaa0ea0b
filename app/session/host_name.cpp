/*
 * Picks the name the desktop goes by. readHostName() tries the machine-info file, then
 * gethostname(), then a fixed fallback, and cleans a name from either of the first two.
 * serviceInstanceName() separately shortens a name by bytes instead of characters.
 */
#include "app/session/host_name.hpp"

#include <limits.h>
#include <unistd.h>

#include <fstream>

#include "common/text.hpp"

namespace tessavue {
namespace {

// One value of an environment-style file: unquoted, or in single or double quotes (double quotes
// take backslash escapes), as systemd reads /etc/machine-info.
std::string unquote(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A quote is closed only by the character that opened it, so an apostrophe inside double
    // quotes is kept. Neighbouring pieces are joined: a"b c"d gives ab cd.
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
      out.push_back(value[++i]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view trimAscii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> prettyHostName(const std::string& machineInfoPath) {
  std::ifstream file(machineInfoPath);
  if (!file) return std::nullopt;
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  std::optional<std::string> found;
  std::string line;
  while (std::getline(file, line)) {
    const auto entry = trimAscii(line);
    if (entry.substr(0, key.size()) != key) continue;
    found = unquote(trimAscii(entry.substr(key.size())));  // the last assignment wins
  }
  // An empty last assignment counts as no name, even after an earlier one with a value.
  if (!found || found->empty()) return std::nullopt;
  return found;
}

std::string cleanHostName(std::string_view name) {
  // The name goes into JSON replies, whose serialiser refuses ill-formed UTF-8.
  const std::string valid = sanitizeUtf8(name);
  if (valid.empty()) return std::string(fallbackHostName);
  return prefixCharacters(valid, hostNameCharacterLimit);
}

std::string readHostName(const std::string& machineInfoPath) {
  if (auto pretty = prettyHostName(machineInfoPath)) return cleanHostName(*pretty);
  // gethostname() is told of one byte less than the array holds, so the zeroed last byte ends the
  // name even if a truncated one comes back without a terminator.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0] != '\0') {
    return cleanHostName(buffer);
  }
  return std::string(fallbackHostName);
}

std::string serviceInstanceName(std::string_view hostName) {
  return prefixFittingBytes(hostName, serviceInstanceNameByteLimit);
}

}  // namespace tessavue
