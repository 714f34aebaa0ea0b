# The application's client of the camera component's sink socket.
tessavue_library(tessavue_virtual_camera_socket
  SOURCES linux/socket_virtual_camera.cpp
  LIBS tessavue_common)
