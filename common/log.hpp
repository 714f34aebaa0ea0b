#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessavue {

enum class LogLevel { debug, info, notice, error };

// One log record. `subsystem` and `category` are empty for plain system-log lines (the stream and
// capture statistics) and set for the meeting and camera health lines.
struct LogRecord {
  LogLevel level = LogLevel::info;
  std::string subsystem;
  std::string category;
  std::string text;
};

using LogSink = std::function<void(const LogRecord&)>;

// The program installs the system log's sink at start; until then records go to standard error.
// Tests install a capturing sink. Never pass secrets here.
void setLogSink(LogSink sink);
void log(const LogRecord& record);
// What happens to a record while no sink is installed; sinks that add a destination keep it.
void writeLogToStandardError(const LogRecord& record);

inline void logInfo(std::string_view text) {
  log({LogLevel::info, {}, {}, std::string(text)});
}
inline void logError(std::string_view text) {
  log({LogLevel::error, {}, {}, std::string(text)});
}
inline void logCategory(LogLevel level, std::string_view subsystem, std::string_view category,
                        std::string_view text) {
  log({level, std::string(subsystem), std::string(category), std::string(text)});
}

// printf-style formatting for the statistics lines, whose formats are fixed.
std::string formatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tessavue
