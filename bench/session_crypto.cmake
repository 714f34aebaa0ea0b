tessavue_benchmark(session_crypto_bench
  SOURCES session_crypto_bench.cpp
  LIBS tessavue_session_crypto OpenSSL::Crypto)
