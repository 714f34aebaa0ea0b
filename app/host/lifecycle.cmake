# When hosting runs (launch, user start and stop, sleep and wake, the retry after a listener
# failure) and the login item with its one-time offer.
tessavue_library(tessavue_hosting_lifecycle
  SOURCES hosting_lifecycle.cpp
  LIBS tessavue_common)
tessavue_library(tessavue_launch_at_login
  SOURCES launch_at_login_controller.cpp launch_at_login_controller.hpp
  LIBS tessavue_common tessavue_platform_login_item Qt6::Core)
