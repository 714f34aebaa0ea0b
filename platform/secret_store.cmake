# The desktop's secret store: the Secret Service through libsecret.
tessavue_library(tessavue_secret_store
  SOURCES linux/libsecret_secret_store.cpp
  LIBS tessavue_common tessavue_crypto PkgConfig::LIBSECRET)
