#pragma once

// The system log: where the programs' log records go once they are running. The Linux backend
// writes each record to standard error and to the journal, with the record's level, subsystem and
// category as fields, or to syslog where no journal runs.

namespace tessavue {

// Installs the system log as the logging facade's sink; call once, early in main.
void installSystemLogSink();

}  // namespace tessavue
