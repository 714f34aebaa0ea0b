# Signed manifests with keys made in the test; running processes are children of the test.
tessavue_test(code_signature_test
  SOURCES code_signature_test.cpp
  LIBS tessavue_code_signature tessavue_test_support OpenSSL::Crypto)
