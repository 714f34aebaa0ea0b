# A whole pairing handshake over loopback TCP.
tessavue_benchmark(lan_host_bench
  SOURCES lan_host_bench.cpp
  LIBS tessavue_lan_host tessavue_test_phone)
