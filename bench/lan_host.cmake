# A whole pairing handshake over loopback TCP, and the network thread's cost of each screen frame.
tessavue_benchmark(lan_host_bench
  SOURCES lan_host_bench.cpp
  LIBS tessavue_lan_host tessavue_test_phone)
