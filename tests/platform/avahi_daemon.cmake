# DNS-SD advertising against a real avahi-daemon in a private network namespace (needs root; skips
# otherwise). The daemon's runtime folder (/run/avahi-daemon) is the same for every instance, so no
# two such tests may run at once.
tessavue_test(avahi_daemon_test
  SOURCES avahi_daemon_test.cpp
  LIBS tessavue_service_advertiser tessavue_test_support
  LABELS avahi
  RESOURCE_LOCK avahi-daemon-runtime
  TIMEOUT 240)
