tessavue_test(hosting_lifecycle_test
  SOURCES hosting_lifecycle_test.cpp
  LIBS tessavue_hosting_lifecycle)
