# The system log: standard error plus the journal (libsystemd) or syslog.
tessavue_library(tessavue_platform_system_log
  SOURCES linux/journald_log_sink.cpp
  LIBS tessavue_common PkgConfig::SYSTEMD)
