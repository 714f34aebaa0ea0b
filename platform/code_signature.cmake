# Signed manifests of our programs and components, checked with OpenSSL; the signing tool that
# the build runs after linking each signed program.
tessavue_library(tessavue_code_signature
  SOURCES linux/manifest_code_signature.cpp
  LIBS tessavue_common OpenSSL::Crypto)

add_executable(tessavue-sign linux/code_sign_tool.cpp)
target_link_libraries(tessavue-sign PRIVATE tessavue_code_signature)
tessavue_warnings(tessavue-sign)

include(TessavueSigning)
