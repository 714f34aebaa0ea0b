# The system's network interface list (getifaddrs), for the local address shown to the user.
tessavue_library(tessavue_platform_network
  SOURCES linux/network_interfaces.cpp)
