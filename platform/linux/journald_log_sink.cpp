/*
 * Sends a log record to standard error and then to one system destination. The sink checks at each
 * record whether the journal's socket is writable, tries the journal first, and turns to syslog
 * when the socket is missing or the send fails. The journal gets subsystem and category as
 * separate fields, while syslog gets them folded into the text.
 */
#include "platform/linux/journald_log_sink.hpp"

#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <systemd/sd-journal.h>

#include "platform/system_log.hpp"

namespace tessavue {
namespace {

// Where journald takes native entries; without it sd_journal_send fails and syslog is the log.
constexpr const char* journalSocket = "/run/systemd/journal/socket";

class SystemJournalWriter final : public JournalWriter {
 public:
  // Checked for every record: journald may start or stop while a program runs.
  bool journalAvailable() override { return access(journalSocket, W_OK) == 0; }

  bool sendToJournal(const std::vector<std::string>& fields) override {
    std::vector<iovec> entries;
    entries.reserve(fields.size());
    // The entries borrow the strings' memory, so `fields` must stay unchanged until
    // sd_journal_sendv returns. That call reports failure as a negative errno value, which becomes
    // false here.
    for (const auto& field : fields) {
      // The journal only reads the buffers.
      entries.push_back({const_cast<char*>(field.data()), field.size()});
    }
    return sd_journal_sendv(entries.data(), static_cast<int>(entries.size())) >= 0;
  }

  void sendToSyslog(int priority, const std::string& line) override {
    // The text is data, never a format.
    syslog(priority, "%s", line.c_str());
  }
};

std::string syslogLine(const LogRecord& record) {
  // Without a subsystem the category is dropped too. With subsystem "net", category "dns" and text
  // "up", the line is "[net:dns] up".
  if (record.subsystem.empty()) return record.text;
  return "[" + record.subsystem + ":" + record.category + "] " + record.text;
}

}  // namespace

std::unique_ptr<JournalWriter> makeSystemJournalWriter() {
  return std::make_unique<SystemJournalWriter>();
}

int syslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return LOG_DEBUG;
    case LogLevel::info:
      return LOG_INFO;
    case LogLevel::notice:
      return LOG_NOTICE;
    case LogLevel::error:
      return LOG_ERR;
  }
  return LOG_INFO;
}

std::vector<std::string> journalFields(const LogRecord& record) {
  std::vector<std::string> fields{"MESSAGE=" + record.text,
                                  "PRIORITY=" + std::to_string(syslogPriority(record.level))};
  if (!record.subsystem.empty()) fields.push_back("SUBSYSTEM=" + record.subsystem);
  if (!record.category.empty()) fields.push_back("CATEGORY=" + record.category);
  return fields;
}

LogSink makeJournaldLogSink(std::shared_ptr<JournalWriter> writer) {
  // Copies of the sink share this one writer, which lives until the last copy is gone.
  return [writer = std::move(writer)](const LogRecord& record) {
    writeLogToStandardError(record);
    if (writer->journalAvailable() && writer->sendToJournal(journalFields(record))) return;
    writer->sendToSyslog(syslogPriority(record.level), syslogLine(record));
  };
}

void installSystemLogSink() { setLogSink(makeJournaldLogSink(makeSystemJournalWriter())); }

}  // namespace tessavue
