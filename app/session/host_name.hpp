#pragma once

// The desktop's name as the phone sees it: in the DNS-SD advertisement and in the handshake.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessavue {

// Names are shown on the phone in one line; 80 user-perceived characters is the most it shows.
inline constexpr std::size_t hostNameCharacterLimit = 80;
// A DNS-SD instance name is one DNS label: at most 63 bytes.
inline constexpr std::size_t serviceInstanceNameByteLimit = 63;
inline constexpr std::string_view fallbackHostName = "My computer";
inline constexpr std::string_view defaultMachineInfoPath = "/etc/machine-info";

// PRETTY_HOSTNAME from a machine-info file (systemd's KEY=VALUE format with shell quoting), or
// nothing when the file, the key or its value is missing or empty.
std::optional<std::string> prettyHostName(const std::string& machineInfoPath);

// Valid UTF-8 (ill-formed bytes become U+FFFD) cut to its first 80 characters; empty text gives
// the fallback name. Applied once to whatever name the host is given.
std::string cleanHostName(std::string_view name);

// The pretty host name, else gethostname(), else "My computer"; cleaned.
std::string readHostName(const std::string& machineInfoPath = std::string(defaultMachineInfoPath));

// The host name cut at a character boundary to fit one DNS label.
std::string serviceInstanceName(std::string_view hostName);

}  // namespace tessavue
