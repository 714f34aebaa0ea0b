# Starting the camera component at login and now: a service of the user's systemd manager over
# D-Bus (sd-bus; its journal for a failure's reason), else an XDG autostart entry and a child.
tessavue_library(tessavue_platform_camera_launcher
  SOURCES linux/systemd_camera_component_launcher.cpp
  LIBS tessavue_common tessavue_platform_login_item PkgConfig::SYSTEMD Threads::Threads)
