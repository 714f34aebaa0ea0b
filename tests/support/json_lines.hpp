#pragma once

// The test programs' output: one JSON object a line on standard output, each line whole even when
// several threads report at once.

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace tessavue::testing {

// Held while writing a line; a program's other output takes it too, so lines never interleave.
inline std::mutex& outputLock() {
  static std::mutex lock;
  return lock;
}

inline void emitJsonLine(const nlohmann::json& event) {
  // Replacement keeps one bad byte in a phone's text from losing the whole line.
  const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard guard(outputLock());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tessavue::testing
