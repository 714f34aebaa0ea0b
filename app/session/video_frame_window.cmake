#Numbering and acknowledgement window of the screen frames sent to the phone.
tessavue_library(tessavue_video_frame_window SOURCES video_frame_window.cpp LIBS tessavue_common
                     nlohmann_json::nlohmann_json)
