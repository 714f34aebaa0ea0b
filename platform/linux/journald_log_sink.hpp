#pragma once

// The system log on Linux: every record to standard error, and to the journal (sd_journal_send)
// with MESSAGE, PRIORITY, SUBSYSTEM and CATEGORY fields so that `journalctl SUBSYSTEM=…
// CATEGORY=…` finds the health and authorisation lines; syslog(3) where no journal listens.

#include <memory>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace tessavue {

// The two system destinations, apart so that tests can stand in for them.
class JournalWriter {
 public:
  virtual ~JournalWriter() = default;
  // Whether a journal listens on this machine.
  virtual bool journalAvailable() = 0;
  // One entry of "NAME=value" fields; false when the journal refused it.
  virtual bool sendToJournal(const std::vector<std::string>& fields) = 0;
  // One syslog(3) line at `priority`.
  virtual void sendToSyslog(int priority, const std::string& line) = 0;
};

// libsystemd's journal and the C library's syslog.
std::unique_ptr<JournalWriter> makeSystemJournalWriter();

// The syslog priority (also the journal's PRIORITY) of a level.
int syslogPriority(LogLevel level);

// The journal fields of a record: SUBSYSTEM and CATEGORY only where the record has them.
std::vector<std::string> journalFields(const LogRecord& record);

// A sink that writes to standard error and to `writer`.
LogSink makeJournaldLogSink(std::shared_ptr<JournalWriter> writer);

}  // namespace tessavue
