#Screen capture : the three - stage JPEG pipeline and its main - queue state.
tessavue_library(tessavue_screen_capture SOURCES screen_capture.cpp capture_output.cpp LIBS
                     tessavue_common tessavue_platform_capture)
