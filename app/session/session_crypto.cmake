# Ephemeral identities, key agreement, sealed frames and proofs of the session protocol.
tessavue_library(tessavue_session_crypto
  SOURCES session_crypto.cpp
  LIBS tessavue_common tessavue_crypto)
