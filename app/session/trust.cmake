# Remembered phones: the record, the store interface and the in-memory store.
tessavue_library(tessavue_trust
  SOURCES trusted_device.cpp memory_trust_store.cpp
  LIBS tessavue_common tessavue_crypto nlohmann_json::nlohmann_json)
