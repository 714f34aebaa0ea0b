# The session transport on real TCP sockets (loopback only).
tessavue_test(tcp_transport_test
  SOURCES tcp_transport_test.cpp
  LIBS tessavue_lan_host)
