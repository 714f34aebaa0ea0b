tessavue_benchmark(meeting_cipher_bench
  SOURCES meeting_cipher_bench.cpp
  LIBS tessavue_meeting_wire OpenSSL::Crypto)
