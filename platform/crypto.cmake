# Cryptographic primitives of both wire protocols, backed by OpenSSL 3.
tessavue_library(tessavue_crypto
  SOURCES linux/openssl_crypto.cpp linux/protected_memory.cpp
  LIBS tessavue_common OpenSSL::Crypto)
