#include "tests/support/core_dump.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/service_process.hpp"

namespace tessavue::testing {

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSAVUE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TESSAVUE_ADDRESS_SANITIZER 1
#endif

std::string firstLineOf(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

std::optional<std::string> coreAfter(const std::function<void()>& work) {
#ifdef TESSAVUE_ADDRESS_SANITIZER
  // The sanitizer's reserved terabytes would make the core; it turns cores off for that reason.
  (void)work;
  return std::nullopt;
#else
  // A handler program takes the core instead of a file in the program's folder.
  if (firstLineOf("/proc/sys/kernel/core_pattern").starts_with('|')) return std::nullopt;
  TemporaryFolder folder;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) != 0) _exit(2);
    limit.rlim_cur = limit.rlim_max;
    if (limit.rlim_cur == 0 || setrlimit(RLIMIT_CORE, &limit) != 0) _exit(2);
    if (chdir(folder.path().c_str()) != 0) _exit(2);
    work();
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    _exit(3);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSIGNALED(status) || !WCOREDUMP(status)) {
    return std::nullopt;
  }
  // Named "core" or "core.PID", or after a pattern of the machine's own: the one file there.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    std::ifstream file(entry.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  return std::nullopt;
#endif
}

bool leftOutOfCoreDumps(const void* memory) {
  const auto address = reinterpret_cast<std::uintptr_t>(memory);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    // A mapping's header: "start-end perms offset device inode path".
    if (fields >> std::hex >> start >> dash >> end && dash == '-') {
      inside = address >= start && address < end;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) {
      std::istringstream flags(line.substr(8));
      for (std::string flag; flags >> flag;) {
        if (flag == "dd") return true;
      }
      return false;
    }
  }
  return false;
}

}  // namespace tessavue::testing
