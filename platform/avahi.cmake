# DNS-SD advertising through the Avahi client library.
tessavue_library(tessavue_service_advertiser
  SOURCES linux/avahi_service_advertiser.cpp
  LIBS tessavue_common PkgConfig::AVAHI)
