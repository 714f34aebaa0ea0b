#pragma once

// Where the user's configuration lives on an XDG desktop, and writing small files there so that a
// reader (or a crash half-way) never sees a partly written file.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessavue::xdg {

// $XDG_CONFIG_HOME when it is set to an absolute path, else ~/.config (from $HOME, or the
// account's home folder when $HOME is unset). Relative values are ignored, as the base-directory
// rules require.
std::filesystem::path configHome();

// The whole file, or nothing when it is missing, unreadable, not a regular file or larger than
// `maximumBytes`.
std::optional<std::string> readSmallFile(const std::filesystem::path& file,
                                         std::size_t maximumBytes);

// Writes `contents` to a temporary file beside `file`, flushes it to disk and renames it over
// `file`; missing folders are created private to the user (0700). Returns the system's
// description of what failed, or nothing on success.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& file,
                                               std::string_view contents, mode_t mode);

}  // namespace tessavue::xdg
