#include "tests/support/core_dump.hpp"

#include <elf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#if defined(__SANITIZE_ADDRESS__) || defined(TESSAVUE_ADDRESS_SANITIZER)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif

std::string firstLineOf(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Lets `process` write a core as large as the hard limit allows; false when that limit is 0.
bool allowCore(pid_t process) {
  rlimit limit{};
  if (prlimit(process, RLIMIT_CORE, nullptr, &limit) != 0 || limit.rlim_max == 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return prlimit(process, RLIMIT_CORE, &limit, nullptr) == 0;
}

// The core file that a program with the working folder `folder` left there, read whole.
std::optional<std::string> readCore(const std::string& folder) {
  // Named "core" or "core.PID": the one file there.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with("core")) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  return std::nullopt;
}

// Whether a crashing program's core becomes a file in its working folder that a test can read.
bool coreFilesInWorkingFolder() {
  if (addressSanitizer) return false;
  const std::string pattern = firstLineOf("/proc/sys/kernel/core_pattern");
  return !pattern.empty() && !pattern.starts_with('|') && pattern.find('/') == std::string::npos;
}

}  // namespace

std::optional<std::string> coreAfter(const std::function<void()>& work) {
  if (!coreFilesInWorkingFolder()) return std::nullopt;
  TemporaryFolder folder;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    if (!allowCore(getpid()) || chdir(folder.path().c_str()) != 0) _exit(2);
    work();
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    _exit(3);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSIGNALED(status) || !WCOREDUMP(status)) {
    return std::nullopt;
  }
  return readCore(folder.path());
}

bool coreMemoryHolds(const std::string& core, std::string_view bytes) {
  Elf64_Ehdr header{};
  if (core.size() < sizeof header) return false;
  std::memcpy(&header, core.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_type != ET_CORE || header.e_phentsize != sizeof(Elf64_Phdr)) {
    // Not a core we can read: count it as holding everything, so no test passes by mistake.
    return true;
  }
  for (std::size_t index = 0; index < header.e_phnum; ++index) {
    Elf64_Phdr segment{};
    const std::size_t at = header.e_phoff + index * sizeof segment;
    if (at > core.size() || core.size() - at < sizeof segment) return true;
    std::memcpy(&segment, core.data() + at, sizeof segment);
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
    if (segment.p_offset > core.size() || core.size() - segment.p_offset < segment.p_filesz) {
      return true;
    }
    const std::string_view memory(core.data() + segment.p_offset, segment.p_filesz);
    if (memory.find(bytes) != std::string_view::npos) return true;
  }
  return false;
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
