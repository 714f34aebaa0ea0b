/*
 * Locates the user's configuration folder, and reads or replaces small files, through direct POSIX
 * calls. No state is kept between calls: a caller builds a path on configHome() and passes it to
 * the reader or the writer. A failed system call comes back as a value, nothing from a read and
 * the errno text from a write. A write prepares the temporary file completely before the rename,
 * so an earlier failure leaves the old file untouched.
 */
#include "platform/linux/xdg_paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tessavue::xdg {
namespace {

std::string systemError(int error) { return std::strerror(error); }

// mkdir -p with 0700 for what it creates; existing folders are left as they are.
std::optional<std::string> makeFolders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return systemError(errno);
  }
  // EEXIST is also what mkdir reports for a plain file, so only this check proves the path is a
  // folder. stat follows links, so a link to a folder passes.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return systemError(errno);
  if (!S_ISDIR(info.st_mode)) return systemError(ENOTDIR);
  return std::nullopt;
}

}  // namespace

std::filesystem::path configHome() {
  if (const char* configured = std::getenv("XDG_CONFIG_HOME");
      configured != nullptr && configured[0] == '/') {
    return configured;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* account = ::getpwuid(::getuid());
    home = account != nullptr ? account->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') home = "/";
  return std::filesystem::path(home) / ".config";
}

std::optional<std::string> readSmallFile(const std::filesystem::path& file,
                                         std::size_t maximumBytes) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return std::nullopt;
  std::optional<std::string> contents;
  struct stat info {};
  // Checks the opened descriptor, not the path, which could name another file by now. The sign
  // test must precede the cast to an unsigned type.
  if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
      static_cast<std::size_t>(info.st_size) <= maximumBytes) {
    std::string text;
    char buffer[4096];
    bool failed = false;
    while (true) {
      const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      // The file may grow after fstat; the limit holds for what is actually read.
      if (text.size() + static_cast<std::size_t>(got) > maximumBytes) {
        failed = true;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
    // An empty file gives an empty string, distinct from nothing; a failed read drops its partial
    // text.
    if (!failed) contents = std::move(text);
  }
  ::close(descriptor);
  return contents;
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& file,
                                               std::string_view contents, mode_t mode) {
  if (auto failure = makeFolders(file.parent_path())) return failure;
  std::string pattern = file.string() + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) return systemError(errno);
  // Takes the error by value because close and unlink may overwrite errno.
  const auto fail = [&](int error) -> std::optional<std::string> {
    ::close(descriptor);
    ::unlink(name.data());
    return systemError(error);
  };
  // mkostemp creates the file as 0600; fchmod sets the requested mode regardless of the umask.
  if (::fchmod(descriptor, mode) != 0) return fail(errno);
  std::size_t written = 0;
  // write may accept only part: if 4096 of 10000 bytes go, the next call sends the remaining 5904.
  while (written < contents.size()) {
    const ssize_t put = ::write(descriptor, contents.data() + written, contents.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(descriptor) != 0) return fail(errno);
  // The descriptor must not be closed twice, so this path bypasses fail.
  if (::close(descriptor) != 0) {
    const int error = errno;
    ::unlink(name.data());
    return systemError(error);
  }
  if (::rename(name.data(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(name.data());
    return systemError(error);
  }
  return std::nullopt;
}

}  // namespace tessavue::xdg
