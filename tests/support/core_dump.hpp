#pragma once

// What a core dump of this program would hold: a child process does some work and then dumps
// core the way a crash would, and the page flags the kernel consults when it writes one.

#include <functional>
#include <optional>
#include <string>

namespace tessavue::testing {

// Runs `work` in a child process, which then ends by SIGABRT with no limit on its core, in a
// temporary folder of its own; returns the core's bytes. Nothing when this machine writes no core
// file there (a core handler program in /proc/sys/kernel/core_pattern, a hard limit of 0), and
// under the address sanitizer.
std::optional<std::string> coreAfter(const std::function<void()>& work);

// True when the mapping that holds `memory` is marked to be left out of core dumps ("dd" among
// its VmFlags in /proc/self/smaps).
bool leftOutOfCoreDumps(const void* memory);

}  // namespace tessavue::testing
