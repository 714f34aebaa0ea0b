// The system log's sink with a stand-in for the journal and syslog: which fields each record
// carries, and where it goes when no journal listens.

#include <syslog.h>

#include <mutex>

#include <gtest/gtest.h>

#include "app/meeting/meeting_media_host.hpp"
#include "camera-extension/sink_authorization.hpp"
#include "platform/linux/journald_log_sink.hpp"

namespace tessavue {
namespace {

// Keeps what the sink sends instead of passing it on. The two flags steer the sink: whether a
// journal is there at all, and whether it takes an entry.
class RecordingJournal final : public JournalWriter {
 public:
  struct SyslogLine {
    int priority = 0;
    std::string line;
    friend bool operator==(const SyslogLine&, const SyslogLine&) = default;
  };

  bool journalAvailable() override { return available; }
  bool sendToJournal(const std::vector<std::string>& fields) override {
    std::lock_guard guard(lock);
    // Recorded even when the entry is then refused, so a test can tell a refused attempt from
    // none.
    entries.push_back(fields);
    return accepts;
  }
  void sendToSyslog(int priority, const std::string& line) override {
    std::lock_guard guard(lock);
    syslogLines.push_back({priority, line});
  }

  bool available = true;
  bool accepts = true;
  std::mutex lock;
  std::vector<std::vector<std::string>> entries;
  std::vector<SyslogLine> syslogLines;
};

class SystemLogTest : public ::testing::Test {
 protected:
  // The sink shares this recorder and is installed for the whole process, so TearDown has to take
  // it out again before other tests log.
  void SetUp() override { setLogSink(makeJournaldLogSink(journal)); }
  void TearDown() override { setLogSink(nullptr); }

  std::shared_ptr<RecordingJournal> journal = std::make_shared<RecordingJournal>();
};

const std::string microphoneLine =
    "Microphone receive: seconds=5.000000 packets=1 samples=4 nonzero=2 rms=0.559017 "
    "peak=1.000000";
const std::string rejectionLine =
    "Camera feed rejected: another client owns the feed; requestedPID=41, activePID=40";

TEST_F(SystemLogTest, JournalEntriesCarryMessagePrioritySubsystemAndCategory) {
  struct Case {
    LogRecord record;
    std::vector<std::string> fields;
  };
  // Levels become syslog numbers: error 3, notice 5, info 6, debug 7. The fields are compared as a
  // vector, so their order counts too.
  const std::vector<Case> cases{
      {{LogLevel::info, meetingHealthSubsystem, meetingHealthCategory, microphoneLine},
       {"MESSAGE=" + microphoneLine, "PRIORITY=6", "SUBSYSTEM=com.tessavue.mac",
        "CATEGORY=meeting-health"}},
      {{LogLevel::error, camera::authorizationSubsystem, camera::authorizationCategory,
        rejectionLine},
       {"MESSAGE=" + rejectionLine, "PRIORITY=3", "SUBSYSTEM=com.tessavue.mac.camera",
        "CATEGORY=authorization"}},
      {{LogLevel::debug, camera::authorizationSubsystem, camera::authorizationCategory,
        "Camera feed signing metadata differs; validating the running host signature; pid=7, "
        "signingID=<missing>"},
       {"MESSAGE=Camera feed signing metadata differs; validating the running host signature; "
        "pid=7, signingID=<missing>",
        "PRIORITY=7", "SUBSYSTEM=com.tessavue.mac.camera", "CATEGORY=authorization"}},
      // Plain system-log lines have neither subsystem nor category.
      {{LogLevel::notice, {}, {}, "TessavueCapture encoded=1"},
       {"MESSAGE=TessavueCapture encoded=1", "PRIORITY=5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.text);
    // The recorder lives through the whole loop; without clearing, the second record would find
    // two entries.
    journal->entries.clear();
    log(c.record);
    ASSERT_EQ(journal->entries.size(), 1u);
    EXPECT_EQ(journal->entries[0], c.fields);
    EXPECT_TRUE(journal->syslogLines.empty());
  }
}

TEST_F(SystemLogTest, EveryRecordAlsoGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  logCategory(LogLevel::info, meetingHealthSubsystem, meetingHealthCategory, microphoneLine);
  logInfo("plain line");
  // The bracketed prefix appears only for a record with a subsystem and category; the plain line
  // goes out bare.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[com.tessavue.mac:meeting-health] " + microphoneLine + "\nplain line\n");
  EXPECT_EQ(journal->entries.size(), 2u);
}

TEST_F(SystemLogTest, WithoutAJournalOrWhenItRefusesSyslogGetsTheLine) {
  // Entries are refused in both rounds. In the first the sink should not even try the journal; in
  // the second it tries, is refused and falls back.
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "journal refuses" : "no journal");
    journal->available = present;
    journal->accepts = false;
    journal->syslogLines.clear();
    logCategory(LogLevel::error, camera::authorizationSubsystem, camera::authorizationCategory,
                rejectionLine);
    // The percent sign must come through untouched, which shows that the text is not used as a
    // format string.
    logInfo("plain %s line");
    // Syslog lines have no separate fields, so subsystem and category travel in the text, as on
    // standard error.
    EXPECT_EQ(journal->syslogLines,
              (std::vector<RecordingJournal::SyslogLine>{
                  {LOG_ERR, "[com.tessavue.mac.camera:authorization] " + rejectionLine},
                  {LOG_INFO, "plain %s line"}}));
    // Two refused attempts with a journal present, none without one.
    EXPECT_EQ(journal->entries.size(), present ? 2u : 0u);
    journal->entries.clear();
  }
}

}  // namespace
}  // namespace tessavue
