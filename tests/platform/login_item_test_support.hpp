#pragma once

// Helpers for the tests of the login item and the defaults file.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace tessavue::testing {

// Runs `work` and returns what it returned. Root writes into read-only folders anyway, so when
// the tests run as root `work` runs in a child process under the unprivileged "nobody" account
// (the folders it uses must be reachable by others).
inline std::string runWithoutPrivileges(const std::function<std::string()>& work) {
  if (::geteuid() != 0) return work();
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    constexpr uid_t nobody = 65534;
    std::string result = "could not drop privileges";
    if (::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0) {
      result = work();
    }
    const char* data = result.data();
    std::size_t left = result.size();
    while (left > 0) {
      const ssize_t put = ::write(ends[1], data, left);
      if (put <= 0) break;
      data += put;
      left -= static_cast<std::size_t>(put);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string result;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) result.append(buffer, got);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An executable file at `path` (folders included).
inline void makeExecutable(const std::filesystem::path& path) {
  writeText(path, "#!/bin/sh\n");
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

}  // namespace tessavue::testing
