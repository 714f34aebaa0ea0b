tessavue_test(crypto_test
  SOURCES crypto_test.cpp
  LIBS tessavue_crypto tessavue_test_support)
