/*
 * Routes log records to one process-wide sink, or to standard error while none is set, and formats
 * printf-style text into strings. A mutex guards replacing and copying the sink, not running it.
 */
#include "common/log.hpp"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace tessavue {
namespace {

std::mutex sinkLock;

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void writeLogToStandardError(const LogRecord& record) {
  if (record.subsystem.empty()) {
    std::fprintf(stderr, "%s\n", record.text.c_str());
  } else {
    std::fprintf(stderr, "[%s:%s] %s\n", record.subsystem.c_str(), record.category.c_str(),
                 record.text.c_str());
  }
}

void setLogSink(LogSink sink) {
  std::lock_guard guard(sinkLock);
  currentSink() = std::move(sink);
}

void log(const LogRecord& record) {
  // Copied so that it can run after the lock is released; a sink that itself logs or replaces the
  // sink would otherwise deadlock on this non-recursive mutex.
  LogSink sink;
  {
    std::lock_guard guard(sinkLock);
    sink = currentSink();
  }
  if (sink) {
    sink(record);
  } else {
    writeLogToStandardError(record);
  }
}

std::string formatLine(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  // Measuring consumes an argument list, so the first pass uses a copy and the second the
  // original.
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    out.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(arguments);
  return out;
}

}  // namespace tessavue
