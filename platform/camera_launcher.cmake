# Starting the camera component: the user's systemd manager over D-Bus (sd-bus), else a child.
tessavue_library(tessavue_platform_camera_launcher
  SOURCES linux/systemd_camera_component_launcher.cpp
  LIBS tessavue_common PkgConfig::SYSTEMD Threads::Threads)
