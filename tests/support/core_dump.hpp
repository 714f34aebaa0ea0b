#pragma once

// What a core dump of this program would hold: a child process does some work and then dumps
// core the way a crash would, and the page flags the kernel consults when it writes one.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessavue::testing {

// Runs `work` in a child process, which then ends by SIGABRT with no limit on its core, in a
// temporary folder of its own; returns the core's bytes. Nothing when this machine writes no such
// file: where /proc/sys/kernel/core_pattern hands cores to a program or names another folder,
// where the hard limit is 0, and under the address sanitizer, which turns cores off (its reserved
// terabytes would be one).
std::optional<std::string> coreAfter(const std::function<void()>& work);

// Whether the memory that `core` (an ELF core file) holds contains `bytes` anywhere. Only the
// memory counts: the notes before it carry each thread's registers, whose vector registers keep
// whatever a thread copied last (a key among them) until it copies something else.
bool coreMemoryHolds(const std::string& core, std::string_view bytes);

// True when the mapping that holds `memory` is marked to be left out of core dumps ("dd" among
// its VmFlags in /proc/self/smaps).
bool leftOutOfCoreDumps(const void* memory);

}  // namespace tessavue::testing
