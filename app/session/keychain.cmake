# Remembered phones in the desktop's secret store.
tessavue_library(tessavue_keychain_store
  SOURCES keychain_trust_store.cpp
  LIBS tessavue_trust tessavue_secret_store tessavue_common)
