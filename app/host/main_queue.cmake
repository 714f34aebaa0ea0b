# The main queue on the Qt event loop.
tessavue_library(tessavue_qt_main_queue
  SOURCES qt_main_queue.cpp
  LIBS tessavue_common Qt6::Core)
